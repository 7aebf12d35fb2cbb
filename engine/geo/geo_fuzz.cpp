/*
 * Runs the IP and attribute-filtered site lookups over arbitrary bytes, ignoring what they return.
 */
#include <cstddef>
#include <cstdint>

#include "engine/geo/geo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> file(data, size);
  (void)orlix::engine::geo::FindIp(file, "ru");
  (void)orlix::engine::geo::FindSite(file, "category-ru@ads");
  return 0;
}
