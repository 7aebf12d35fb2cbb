// Backend answers come from the network: any bytes must decode or give the
// bad-answer error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/api/api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  orlix::api::Handshake h;
  (void)orlix::api::decode(bytes, h);
  orlix::api::Session s;
  (void)orlix::api::decode(bytes, s);
  return 0;
}
