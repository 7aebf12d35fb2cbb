/*
 * Checks the lookups by encoding small files in memory and reading them back, then damages such
 * files to see that errors are reported.
 */
#include "engine/geo/geo.h"

#include <gtest/gtest.h>

#include "engine/geo/protobuf.h"

namespace orlix::engine::geo {
namespace {

std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST(Geo, FindsOnlyTheNamedEntry) {
  std::vector<std::pair<std::string, std::vector<std::string>>> entries;
  for (int i = 0; i < 300; ++i) entries.push_back({"C" + std::to_string(i), {"10." + std::to_string(i % 256) + ".0.0/16"}});
  entries.push_back({"RU", {"5.3.0.0/16", "2a00:1450::/32"}});
  std::string file = EncodeIpFile(entries);
  // Lower case on purpose, as the file has "RU".
  auto ru = FindIp(bytes(file), "ru");
  ASSERT_TRUE(ru) << ru.error().Text();
  ASSERT_EQ(ru->cidrs.size(), 2u);
  EXPECT_FALSE(ru->cidrs[0].v6);
  EXPECT_EQ(ru->cidrs[0].prefix, 16);
  EXPECT_EQ(ru->cidrs[0].ip[0], 5);
  EXPECT_TRUE(ru->cidrs[1].v6);
  EXPECT_EQ(ru->cidrs[1].prefix, 32);
  auto missing = FindIp(bytes(file), "XX");
  ASSERT_FALSE(missing);
  // FindIp has no path, so unlike LoadIp its message starts without a file name.
  EXPECT_EQ(missing.error().Text(), "no entry \"XX\"");
}

TEST(Geo, SiteAttributesFilterRules) {
  std::string file = EncodeSiteFile({{"CATEGORY-RU",
                                      {{DomainType::kDomain, "vk.com", {}},
                                       {DomainType::kFull, "ads.vk.com", {"ads"}},
                                       {DomainType::kRegex, "^x$", {"cn"}}}}});
  auto all = FindSite(bytes(file), "category-ru");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[1].type, DomainType::kFull);
  auto ads = FindSite(bytes(file), "category-ru@ads");
  ASSERT_TRUE(ads);
  ASSERT_EQ(ads->size(), 1u);
  EXPECT_EQ((*ads)[0].value, "ads.vk.com");
}

TEST(Geo, CorruptFilesAreErrors) {
  std::string good = EncodeIpFile({{"RU", {"5.3.0.0/16"}}});
  std::string bad_prefix = good;
  // The encoder writes the prefix after the address, so in a file with a single block it is the
  // last byte.
  bad_prefix[bad_prefix.size() - 1] = 40;  // /40 on an IPv4 block
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"truncated", good.substr(0, good.size() - 3)},
      {"bad prefix", bad_prefix},
      {"huge length", std::string("\x0a\xff\xff\xff\xff\x0f", 6)},
      {"unterminated varint", std::string("\x0a\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 11)},
      {"wrong wire type", std::string("\x08\x01", 2)},
  };
  // The huge length decodes to 0xffffffff, far over the 64 MiB limit; the unterminated varint has
  // ten bytes that all ask for another.
  for (const auto& c : cases) EXPECT_FALSE(FindIp(bytes(c.file), "RU")) << c.name;
}

TEST(Geo, LoadsFromFilesAndNamesTheFile) {
  auto missing = LoadIp("/nonexistent/geoip.dat", "RU");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "geoip.dat: cannot open \"/nonexistent/geoip.dat\"");
}

}  // namespace
}  // namespace orlix::engine::geo
