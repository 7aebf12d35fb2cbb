// Resolver answers come from the network: any bytes must give addresses or
// an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/netfix/doh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)orlix::netfix::parseDnsAnswer(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
