// Feeds arbitrary text to the JSON decoder and a record reader.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/json.h"

namespace {

// The field types lead into different Decode branches: string, signed and narrow unsigned
// integers, optional, list and map.
struct Probe {
  std::string s;
  int64_t i = 0;
  uint32_t u = 0;
  std::optional<bool> b;
  std::vector<std::string> list;
  std::map<std::string, int> table;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = orlix::json::Parse(text);
  // Rejected text is a normal outcome. Results are dropped because only a crash or an escaping
  // exception counts as a finding.
  if (!v) return 0;
  Probe p;
  (void)orlix::json::ObjectReader(*v)
      .Get("s", p.s)
      .Get("i", p.i)
      .Get("u", p.u)
      .Get("b", p.b)
      .Get("list", p.list)
      .Get("table", p.table)
      .Finish();
  (void)orlix::json::Dump(*v);
  return 0;
}
