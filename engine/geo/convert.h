#pragma once
// geoip.dat from the legacy country databases: one entry per country code,
// each holding the fewest blocks that cover that country's addresses, and
// PRIVATE with the ranges the router treats as private.

#include <cstdint>
#include <span>
#include <vector>

#include "common/error.h"
#include "engine/geo/geo.h"
#include "engine/geo/legacy.h"

namespace orlix::engine::geo {

// The entries of both trees, sorted by code; `v4` and `v6` must be of
// their families.
Result<std::vector<IpList>> CountryLists(const CountryTree& v4, const CountryTree& v6);

// The whole geoip file from the two databases' bytes.
Result<std::string> BuildIpFile(std::span<const uint8_t> v4_file, std::span<const uint8_t> v6_file);

// The fewest blocks that cover first..last (inclusive) of a family.
std::vector<Cidr> CoverRange(Uint128 first, Uint128 last, bool v6);

}  // namespace orlix::engine::geo
