// The geo files the build makes: geoip.dat from Debian's country databases
// and geosite.dat from our lists, checked through the engine's own router.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <utility>
#include <boost/asio/ip/address.hpp>

#include "common/fs.h"
#include "engine/config/config.h"
#include "engine/geo/convert.h"
#include "engine/geo/sitelist.h"
#include "engine/router/router.h"

namespace orlix::engine::geo {
namespace {

namespace ip = boost::asio::ip;

std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
// After a failure the test goes on with an empty string.
std::string readAll(const std::filesystem::path& p) {
  auto text = fs::ReadFile(p, 256u << 20);
  EXPECT_TRUE(text) << text.error().Text();
  return text.value_or("");
}

// A null pointer cannot become a path, so an unset variable gives an empty one, and paths built on
// it are relative to the working directory.
std::filesystem::path env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Reads both databases once for the whole suite, as they are megabytes in size. The tests share
// the strings and must not change them.
class GeoData : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    v4_ = new std::string(readAll(std::filesystem::path(ORLIX_GEOIP_DIR) / "GeoIP.dat"));
    v6_ = new std::string(readAll(std::filesystem::path(ORLIX_GEOIP_DIR) / "GeoIPv6.dat"));
  }
  static void TearDownTestSuite() {
    delete v4_;
    delete v6_;
  }
  static std::string* v4_;
  static std::string* v6_;
};
std::string* GeoData::v4_ = nullptr;
std::string* GeoData::v6_ = nullptr;

// Repeats the build's conversion in memory and compares the bytes, so a stale file in bin fails
// here, as does a conversion whose output varies between runs.
TEST_F(GeoData, BuildMadeTheFilesFromTheseSources) {
  auto ipfile = BuildIpFile(bytes(*v4_), bytes(*v6_));
  ASSERT_TRUE(ipfile) << ipfile.error().Text();
  auto list = readAll(env("ORLIX_SOURCE_DIR") / "data" / "geosite" / "category-ru.txt");
  // The code has to equal the list's file name without its extension, which is what the geodat
  // tool uses.
  auto sitefile = BuildSiteFile({{"category-ru", list}});
  ASSERT_TRUE(sitefile) << sitefile.error().Text();
  auto bin = env("ORLIX_BINARY_DIR") / "bin";
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binary files on a mismatch.
  EXPECT_TRUE(readAll(bin / "geoip.dat") == *ipfile) << "bin/geoip.dat differs from the installed databases";
  EXPECT_TRUE(readAll(bin / "geosite.dat") == *sitefile) << "bin/geosite.dat differs from data/geosite";
}

// Runs the built files through config parsing and the router, so it covers the code lookup and the
// matching together.
TEST_F(GeoData, KnownAddressesAndNamesRouteByTheirCountry) {
  auto bin = env("ORLIX_BINARY_DIR") / "bin";
  auto config = Parse(R"({"outbounds": [{"protocol": "freedom", "tag": "proxy"}, {"protocol": "freedom", "tag": "private"},
      {"protocol": "freedom", "tag": "ru"}, {"protocol": "freedom", "tag": "de"}, {"protocol": "freedom", "tag": "ru-site"}],
    "routing": {"rules": [
      {"type": "field", "ip": ["geoip:private"], "outboundTag": "private"},
      {"type": "field", "domain": ["geosite:category-ru"], "outboundTag": "ru-site"},
      {"type": "field", "ip": ["geoip:ru"], "outboundTag": "ru"},
      {"type": "field", "ip": ["geoip:de"], "outboundTag": "de"}]}})");
  ASSERT_TRUE(config) << config.error().Text();
  // Match returns an index into this list, which is why the check below can turn a result back
  // into a tag.
  std::vector<std::string> tags = {"proxy", "private", "ru", "de", "ru-site"};
  auto router = Router::Create(config->routing, tags, fs::ToUtf8(bin));
  ASSERT_TRUE(router) << router.error().Text();
  // Covers both address families and the default. Among the names, a subdomain of a listed domain
  // has to match, while a name that merely ends in the same letters must not.
  struct Case {
    const char* host;
    const char* want;  // "proxy" when no rule matches
  } cases[] = {
      {"77.88.8.8", "ru"},              // Yandex's public resolver
      {"5.255.255.242", "ru"},          // Yandex
      {"2a02:6b8::feed:ff", "ru"},      // Yandex, IPv6
      {"::ffff:77.88.8.8", "ru"},       // IPv4-mapped, by its IPv4 form
      {"193.99.144.80", "de"},          // heise online
      {"2003::1", "de"},                // Deutsche Telekom, IPv6
      {"8.8.8.8", "proxy"},             // United States
      {"10.0.0.1", "private"},
      {"fd00::1", "private"},
      {"vk.com", "ru-site"},
      {"mail.yandex.com", "ru-site"},
      {"sberbank.com", "ru-site"},
      {"notyandex.com", "proxy"},
      {"example.com", "proxy"},
  };
  for (const auto& c : cases) {
    // Port and network are the same throughout, since the rules above look only at addresses and
    // names.
    RouteInput in{"socks", Destination{Address::FromHost(c.host), 443, Network::kTcp}, "", "", nullptr};
    auto got = router->Match(in);
    EXPECT_EQ(got ? tags[*got] : "proxy", c.want) << c.host;
  }
}

TEST_F(GeoData, PrivateAddressesBelongToNoCountry) {
  auto t4 = ReadLegacyCountries(bytes(*v4_));
  auto t6 = ReadLegacyCountries(bytes(*v6_));
  ASSERT_TRUE(t4 && t6);
  auto lists = CountryLists(*t4, *t6);
  ASSERT_TRUE(lists) << lists.error().Text();
  // With few or no lists the loop below would prove little, so a plausible number of entries is
  // required first.
  EXPECT_GT(lists->size(), 200u);
  for (const char* address : {"10.0.0.1", "192.168.1.1", "fd00::1"}) {
    std::vector<std::string> holders;
    for (const auto& list : *lists) {
      IpSet set;
      for (const auto& c : list.cidrs) set.Add(c);
      // Finish comes after the last Add and before the first Contains.
      set.Finish();
      if (set.Contains(ip::make_address(address))) holders.push_back(list.code);
    }
    // Comparing the whole vector catches an address that no list holds as well as one that a
    // country also claims.
    EXPECT_EQ(holders, std::vector<std::string>{"PRIVATE"}) << address;
  }
}

}  // namespace
}  // namespace orlix::engine::geo
