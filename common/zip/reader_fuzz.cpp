/*
 * Feeds arbitrary bytes to Read with a 1 MiB content limit, ignoring the result.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/zip/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)orlix::zip::Read(std::string_view(reinterpret_cast<const char*>(data), size), 1 << 20);
  return 0;
}
