/*
 * Feeds arbitrary bytes to Parse; the result is dropped, so only crashes count.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)orlix::engine::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
