/*
 * Checks name resolution and server pinning against a fixed table of names, without a network. The
 * cases cover the rewritten outbounds as well as the two records left in the build options, the
 * host map and the server list. Each test builds its own resolver and options, so nothing carries
 * over between tests.
 */
#include "service/tunnel/pin.h"

#include <gtest/gtest.h>

namespace orlix::tunnel {
namespace {

using json::Value;

// The text must be valid JSON, because the parse result is dereferenced unchecked.
Value J(const char* text) { return *json::Parse(text); }

// The names differ in what the IPv4 filter leaves: two addresses, two out of three with one of
// them IPv4-mapped, and none.
net::FixedResolver Dns() {
  return net::FixedResolver({
      {"vpn.example.com", {"203.0.113.7", "203.0.113.8"}},
      {"mixed.example.com", {"2001:db8::7", "::ffff:198.51.100.9", "198.51.100.10"}},
      {"v6.example.com", {"2001:db8::1"}},
  });
}

TEST(Resolve, LiteralsStandAloneAndNamesGiveIpv4InOrder) {
  struct Case {
    const char* host;
    std::vector<std::string> want;
  };
  // The last two names both end in an empty list by different ways: one has only an IPv6 address,
  // the other is not in the table.
  const Case cases[] = {
      {"192.0.2.1", {"192.0.2.1"}},
      {"2001:DB8:0::1", {"2001:db8::1"}},
      {"vpn.example.com", {"203.0.113.7", "203.0.113.8"}},
      {"mixed.example.com", {"198.51.100.9", "198.51.100.10"}},
      {"v6.example.com", {}},
      {"missing.example.com", {}},
  };
  auto dns = Dns();
  for (const Case& c : cases) EXPECT_EQ(Resolve(dns, c.host), c.want) << c.host;
}

TEST(PinServers, ReplacesNamesAndRecordsEveryServer) {
  auto dns = Dns();
  xcfg::BuildOptions options;
  std::vector<Value> outbounds = {
      J(R"({"protocol":"vless","settings":{"vnext":[{"address":"vpn.example.com","port":443},
          {"address":"2001:DB8::5"}]}})"),
      J(R"({"protocol":"shadowsocks","settings":{"servers":[{"address":"mixed.example.com"},{"address":"192.0.2.1"}]}})"),
      J(R"({"protocol":"freedom"})"),
  };
  auto pinned = PinServers(dns, outbounds, options);
  ASSERT_TRUE(pinned) << pinned.error().Text();
  ASSERT_EQ(pinned->size(), 3u);
  EXPECT_EQ((*pinned)[0]["settings"]["vnext"][0]["address"], "203.0.113.7");
  EXPECT_EQ((*pinned)[0]["settings"]["vnext"][0]["port"], 443);
  EXPECT_EQ((*pinned)[0]["settings"]["vnext"][1]["address"], "2001:DB8::5") << "a literal stays as written";
  EXPECT_EQ((*pinned)[1]["settings"]["servers"][0]["address"], "198.51.100.9");
  EXPECT_EQ((*pinned)[2], outbounds[2]);
  // The order follows the outbounds and then their lists. The literal 2001:DB8::5 is recorded in
  // canonical lower case here, although the outbound keeps its own spelling.
  EXPECT_EQ(options.ServerIPs,
            (std::vector<std::string>{"203.0.113.7", "2001:db8::5", "198.51.100.9", "192.0.2.1"}));
  // Only names appear in the map; the two literals do not.
  EXPECT_EQ(options.Hosts, (std::map<std::string, std::string>{{"mixed.example.com", "198.51.100.9"},
                                                               {"vpn.example.com", "203.0.113.7"}}));
}

TEST(PinServers, OddShapesPassAndUnresolvableNamesFail) {
  auto dns = Dns();
  struct Case {
    const char* outbound;
    const char* error;  // null: passes unchanged
  };
  // The entries of the first case each meet a different check in pinList: empty string,
  // non-string, non-object, no address. In the second, "vnext" holds a name that would resolve,
  // but outside an array it is not looked at.
  const Case cases[] = {
      {R"({"settings":{"vnext":[{"address":""},{"address":5},7,{"port":1}]}})", nullptr},
      {R"({"settings":{"vnext":{"address":"vpn.example.com"},"servers":"x"}})", nullptr},
      {R"({"settings":"vnext"})", nullptr},
      {R"({"settings":{"vnext":[{"address":"v6.example.com"}]}})", "cannot resolve server v6.example.com"},
      {R"({"settings":{"servers":[{"address":"missing.example.com"}]}})", "cannot resolve server missing.example.com"},
      {R"("not an object")", "expected a JSON object"},
  };
  for (const Case& c : cases) {
    // Fresh options for each case, so the check for an empty server list sees this case alone.
    xcfg::BuildOptions options;
    auto r = PinServers(dns, {J(c.outbound)}, options);
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << c.outbound;
      EXPECT_EQ(r->at(0), J(c.outbound));
      EXPECT_TRUE(options.ServerIPs.empty());
    } else {
      ASSERT_FALSE(r) << c.outbound;
      EXPECT_EQ(r.error().Text(), c.error);
    }
  }
}

TEST(PinServers, ANameThatNoLongerResolvesKeepsTheAddressItCameWith) {
  auto dns = Dns();
  xcfg::BuildOptions options;
  // One entry has to serve as the fallback, the other has to give way to the lookup's 203.0.113.7.
  options.Hosts = {{"missing.example.com", "192.0.2.9"}, {"vpn.example.com", "192.0.2.10"}};
  auto r = PinServers(dns, {J(R"({"settings":{"vnext":[{"address":"missing.example.com"},{"address":"vpn.example.com"}]}})")},
                      options);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->at(0)["settings"]["vnext"][0]["address"], "192.0.2.9");
  // A name that does resolve takes its new address.
  EXPECT_EQ(r->at(0)["settings"]["vnext"][1]["address"], "203.0.113.7");
  EXPECT_EQ(options.ServerIPs, (std::vector<std::string>{"192.0.2.9", "203.0.113.7"}));
  EXPECT_EQ(options.Hosts["vpn.example.com"], "203.0.113.7");
}

}  // namespace
}  // namespace orlix::tunnel
