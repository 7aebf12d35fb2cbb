/*
 * Feeds the same arbitrary bytes to the legacy database reader and the site list parser, ignoring
 * both results.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/geo/legacy.h"
#include "engine/geo/sitelist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)orlix::engine::geo::ReadLegacyCountries({data, size});
  (void)orlix::engine::geo::ParseSiteList({reinterpret_cast<const char*>(data), size});
  return 0;
}
