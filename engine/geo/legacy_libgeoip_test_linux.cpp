// Debian's own reader of the legacy databases (libGeoIP) and ours agree on
// every block of the installed country databases, and on the country table.
#include <GeoIP.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "common/fs.h"
#include "engine/geo/legacy.h"

namespace orlix::engine::geo {
namespace {

struct Closer {
  void operator()(GeoIP* g) const { GeoIP_delete(g); }
};

// libGeoIP's answer for one address: the country number and the length of
// the block it sits in.
struct Answer {
  int country = -1;
  int prefix = -1;
  bool operator==(const Answer&) const = default;
};

Answer ask(GeoIP* g, bool v6, Uint128 address) {
  GeoIPLookup gl{};
  Answer a;
  if (v6) {
    geoipv6_t in{};
    for (int i = 0; i < 16; ++i) in.s6_addr[i] = static_cast<uint8_t>(address >> (8 * (15 - i)));
    a.country = GeoIP_id_by_ipnum_v6_gl(g, in, &gl);
  } else {
    a.country = GeoIP_id_by_ipnum_gl(g, static_cast<unsigned long>(address), &gl);
  }
  a.prefix = gl.netmask;
  return a;
}

TEST(LegacyCountries, CountryTableMatchesDebiansReader) {
  for (int id = 1; id < 256; ++id) EXPECT_EQ(LegacyCountryCode(static_cast<uint8_t>(id)), GeoIP_code_by_id(id)) << id;
  EXPECT_EQ(LegacyCountryCode(0), "");
}

TEST(LegacyCountries, EveryBlockMatchesDebiansReader) {
  for (const char* name : {"GeoIP.dat", "GeoIPv6.dat"}) {
    SCOPED_TRACE(name);
    std::string path = (std::filesystem::path(ORLIX_GEOIP_DIR) / name).string();
    std::unique_ptr<GeoIP, Closer> g(GeoIP_open(path.c_str(), GEOIP_MEMORY_CACHE));
    ASSERT_TRUE(g);
    auto file = fs::ReadFile(path, 256u << 20);
    ASSERT_TRUE(file);
    auto tree = ReadLegacyCountries({reinterpret_cast<const uint8_t*>(file->data()), file->size()});
    ASSERT_TRUE(tree) << tree.error().Text();
    const int bits = tree->v6 ? 128 : 32;
    ASSERT_GT(tree->blocks.size(), 10000u);
    int mismatches = 0;
    Uint128 next = 0;  // the first address after the previous block
    for (const auto& b : tree->blocks) {
      // The gap before this block, if any, is of no country.
      if (b.first != next && ask(g.get(), tree->v6, next).country != 0) ++mismatches;
      int host = bits - b.prefix;
      Uint128 last = b.first | (host == 0 ? 0 : ~Uint128(0) >> (128 - host));
      Answer want{b.country, b.prefix};
      if (ask(g.get(), tree->v6, b.first) != want || ask(g.get(), tree->v6, last) != want) ++mismatches;
      next = last + 1;
    }
    EXPECT_EQ(mismatches, 0);
  }
}

}  // namespace
}  // namespace orlix::engine::geo
