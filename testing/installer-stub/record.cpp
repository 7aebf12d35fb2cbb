#include "testing/installer-stub/record.h"

#include <cstdlib>

#include "common/fs.h"
#include "common/json.h"

namespace orlix::testing {

int RecordArguments(const std::vector<std::string>& args) {
  const char* target = std::getenv(kStubRecordVariable);
  if (target == nullptr || *target == '\0') return 2;
  json::Value list = json::Value::array();
  for (const auto& a : args) list.push_back(a);
  // Atomic, so that a test polling for the file never reads half of it.
  return fs::WriteFileAtomic(fs::FromUtf8(target), json::Dump(list)) ? 0 : 1;
}

}  // namespace orlix::testing
