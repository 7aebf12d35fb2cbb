// Feeds arbitrary text as a server outbound object to the parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/protocols/protocols.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto v = orlix::json::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!v) return 0;
  auto r = orlix::engine::protocols::ParseServer(*v, "outbounds[0]");
  if (r) (void)orlix::engine::protocols::IsServerProtocol("vless");
  return 0;
}
