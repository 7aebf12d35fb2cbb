#pragma once
// The legacy binary country databases (GeoIP.dat for IPv4, GeoIPv6.dat for
// IPv6): a binary tree over the address bits whose leaves are country
// numbers. Reading one yields the tree's leaves as address blocks.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace orlix::engine::geo {

__extension__ typedef unsigned __int128 Uint128;

struct CountryBlock {
  Uint128 first = 0;  // the block's first address, IPv4 in the low 32 bits
  uint8_t prefix = 0;
  uint8_t country = 0;  // an index into the country table; 0 is no country
};

struct CountryTree {
  bool v6 = false;
  std::vector<CountryBlock> blocks;  // in address order; blocks of no country left out
};

// Reads a country database of either family held in memory. A malformed
// tree (a record past the end, a node reached twice, a path longer than an
// address) is an error; it never reads out of range.
Result<CountryTree> ReadLegacyCountries(std::span<const uint8_t> file);

// The two-letter code of a country number ("RU"); "" for 0 and numbers out of range.
std::string_view LegacyCountryCode(uint8_t country);

}  // namespace orlix::engine::geo
