/*
 * Both ends of a handover through one file: the started process writes its arguments there as
 * JSON, and the test polls until it can read and decode them.
 */
#include "testing/installer-stub/record.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/fs.h"
#include "common/json.h"

namespace orlix::testing {

int RecordArguments(const std::vector<std::string>& args) {
  const char* target = std::getenv(kStubRecordVariable);
  // An unset or empty variable exits with 2, a failed write with 1.
  if (target == nullptr || *target == '\0') return 2;
  json::Value list = json::Value::array();
  for (const auto& a : args) list.push_back(a);
  // Atomic, so that a test polling for the file never reads half of it.
  return fs::WriteFileAtomic(fs::FromUtf8(target), json::Dump(list)) ? 0 : 1;
}

std::optional<std::vector<std::string>> WaitForRecordedArguments(const std::filesystem::path& record) {
  auto text = fs::ReadFile(record, 1 << 16);
  for (int i = 0; i < 2000 && !text; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    text = fs::ReadFile(record, 1 << 16);
  }
  std::vector<std::string> args;
  // A record that does not decode also gives nothing.
  if (!text || !json::DecodeText(*text, args)) return std::nullopt;
  return args;
}

}  // namespace orlix::testing
