/*
 * Checks the configuration parser from the outside, through Parse alone, with JSON written inline.
 * Two tests cover refusal: one compares the exact error text for documents with a fault in a known
 * place, the other only asks that broken JSON fails. The other two cover acceptance: a large
 * proxy-mode document is decoded and sampled section by section, and the ways to write a port are
 * compared with the ranges they should give. The tests share no state and can run in any order.
 */
#include "engine/config/config.h"

#include <gtest/gtest.h>

namespace orlix::engine {
namespace {

// Each document is kept small so that the fault under test is the first one the parser meets,
// since it reports just one. Cases for routing, stats and policy carry a valid outbound because
// ParseValue refuses an empty outbound list before it reads those sections. Add a new case the
// same way, or an earlier check will answer instead.
TEST(Config, RejectsMalformedDocumentsWithTheirLocation) {
  struct Case {
    const char* json;
    // The whole message, path included, so rewording an error or renaming a path in the parser
    // means changing the case here too.
    const char* error;
  } cases[] = {
      {R"([])", "configuration: expected an object"},
      {R"({"outbounds": {}})", "outbounds: expected a list"},
      {R"({"outbounds": []})", "outbounds: at least one outbound is needed"},
      {R"({"outbounds": [{"tag": "a"}]})", "outbounds[0].protocol: missing"},
      {R"({"outbounds": [{"protocol": "warp"}]})", "outbounds[0].protocol: unknown outbound protocol \"warp\""},
      {R"({"outbounds": [{"protocol": "freedom", "settings": {"domainStrategy": 4}}]})",
       "outbounds[0].settings.domainStrategy: expected a string"},
      {R"({"outbounds": [{"protocol": "freedom", "streamSettings": {"sockopt": {"interface": 1}}}]})",
       "outbounds[0].streamSettings.sockopt.interface: expected a string"},
      {R"({"outbounds": [{"protocol": "vless", "settings": {"vnext": {}}}]})",
       "outbounds[0].settings.vnext: expected a list"},
      {R"({"outbounds": [{"tag": "x", "protocol": "freedom"}, {"tag": "x", "protocol": "blackhole"}]})",
       "outbounds[1].tag: duplicate tag \"x\""},
      {R"({"outbounds": [{"protocol": "freedom"}], "inbounds": [{"protocol": "socks", "port": "abc"}]})",
       "inbounds[0].port: expected a port number"},
      {R"({"outbounds": [{"protocol": "freedom"}], "inbounds": [{"protocol": "socks", "port": 70000}]})",
       "inbounds[0].port: port out of range"},
      {R"({"outbounds": [{"protocol": "freedom"}], "inbounds": [{"protocol": "socks"}]})", "inbounds[0].port: missing"},
      {R"({"outbounds": [{"protocol": "freedom"}], "inbounds": [{"protocol": "socks", "port": 1, "listen": "localhost"}]})",
       "inbounds[0].listen: expected an IP address"},
      {R"({"outbounds": [{"protocol": "freedom"}], "inbounds": [{"protocol": "socks", "port": 1, "settings": {"udp": "yes"}}]})",
       "inbounds[0].settings.udp: expected a boolean"},
      {R"({"outbounds": [{"protocol": "freedom"}], "inbounds": [{"protocol": "socks", "port": 1, "settings": {"auth": "password"}}]})",
       "inbounds[0].settings.accounts: password auth needs at least one account"},
      {R"({"outbounds": [{"protocol": "freedom"}], "inbounds": [{"protocol": "http", "port": 1, "sniffing": {"destOverride": ["ftp"]}}]})",
       "inbounds[0].sniffing.destOverride[0]: unknown protocol \"ftp\""},
      {R"({"outbounds": [{"protocol": "freedom"}], "inbounds": [{"protocol": "dokodemo-door", "port": 1}]})",
       "inbounds[0].protocol: unknown inbound protocol \"dokodemo-door\""},
      {R"({"outbounds": [{"protocol": "freedom"}], "routing": {"rules": {}}})", "routing.rules: expected a list"},
      {R"({"outbounds": [{"protocol": "freedom"}], "routing": {"rules": [{"type": "field", "outboundTag": "nope", "port": 53}]}})",
       "routing.rules[0].outboundTag: no outbound tagged \"nope\""},
      {R"({"outbounds": [{"tag": "d", "protocol": "freedom"}], "routing": {"rules": [{"type": "field", "outboundTag": "d"}]}})",
       "routing.rules[0]: a rule needs at least one condition"},
      {R"({"outbounds": [{"tag": "d", "protocol": "freedom"}], "routing": {"rules": [{"outboundTag": "d", "port": "1-x"}]}})",
       "routing.rules[0].port: bad port \"1-x\""},
      {R"({"outbounds": [{"tag": "d", "protocol": "freedom"}], "routing": {"rules": [{"outboundTag": "d", "port": "9-1"}]}})",
       "routing.rules[0].port: bad port \"9-1\""},
      {R"({"outbounds": [{"tag": "d", "protocol": "freedom"}], "routing": {"rules": [{"outboundTag": "d", "ip": ["10.0.0.0/33"]}]}})",
       "routing.rules[0].ip[0]: bad address \"10.0.0.0/33\""},
      {R"({"outbounds": [{"tag": "d", "protocol": "freedom"}], "routing": {"rules": [{"outboundTag": "d", "domain": ["regexp:("]}]}})",
       "routing.rules[0].domain[0]: bad regular expression \"(\""},
      {R"({"outbounds": [{"tag": "d", "protocol": "freedom"}], "routing": {"rules": [{"outboundTag": "d", "network": "icmp"}]}})",
       "routing.rules[0].network: unknown network \"icmp\""},
      {R"({"outbounds": [{"tag": "d", "protocol": "freedom"}], "routing": {"domainStrategy": "Fastest"}})",
       "routing.domainStrategy: unknown strategy \"Fastest\""},
      {R"({"outbounds": [{"protocol": "freedom"}], "dns": {"servers": ["https://1.1.1.1/dns-query"]}})",
       "dns.servers[0]: only plain UDP resolvers given by IP address are supported, not \"https://1.1.1.1/dns-query\""},
      {R"({"outbounds": [{"protocol": "freedom"}], "dns": {"hosts": {"a.test": "not-an-ip"}}})",
       "dns.hosts.a.test: bad address \"not-an-ip\""},
      {R"({"outbounds": [{"protocol": "freedom"}], "dns": {"queryStrategy": "UseIPv5"}})",
       "dns.queryStrategy: unknown strategy \"UseIPv5\""},
      {R"({"outbounds": [{"protocol": "freedom"}], "log": {"loglevel": "loud"}})", "log.loglevel: unknown level \"loud\""},
      {R"({"outbounds": [{"protocol": "freedom"}], "stats": []})", "stats: expected an object"},
      {R"({"outbounds": [{"protocol": "freedom"}], "policy": {"system": {"statsOutboundUplink": 1}}})",
       "policy.system.statsOutboundUplink: expected a boolean"},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.json);
    // ASSERT and not EXPECT, because the next line reads r.error(), which has no meaning for a
    // document that was accepted. It also ends the test, so later cases do not run. The JSON is
    // printed because all cases fail on the same source line.
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().Text(), c.error) << c.json;
  }
}

TEST(Config, MalformedTextIsAnErrorNotACrash) {
  // The inputs are empty text, an object and a list cut short, an incomplete literal, and two
  // bytes that are not valid UTF-8. Each one converts from const char*, so a text with a NUL
  // inside would be cut at that point.
  for (const char* text : {"", "{", "{\"outbounds\": [", "nul", "\xff\xfe"}) EXPECT_FALSE(Parse(text)) << text;
}

// What the configuration builder writes for proxy mode with every option on.
constexpr const char* kProxyMode = R"({
  "dns": {"hosts": {"srv.example": "203.0.113.7"}, "queryStrategy": "UseIPv4", "servers": ["1.1.1.1", "8.8.8.8"]},
  "inbounds": [
    {"listen": "127.0.0.1", "port": 10808, "protocol": "socks", "settings": {"auth": "noauth", "udp": true},
     "sniffing": {"destOverride": ["http", "tls", "quic"], "enabled": true, "routeOnly": true}, "tag": "socks"},
    {"listen": "127.0.0.1", "port": 10809, "protocol": "http",
     "sniffing": {"destOverride": ["http", "tls", "quic"], "enabled": true, "routeOnly": true}, "tag": "http"}
  ],
  "log": {"access": "none", "loglevel": "warning"},
  "outbounds": [
    {"protocol": "freedom", "tag": "proxy"},
    {"protocol": "freedom", "settings": {"domainStrategy": "UseIPv4"}, "tag": "direct",
     "streamSettings": {"sockopt": {"interface": "eth0"}}},
    {"protocol": "blackhole", "tag": "block"},
    {"protocol": "dns", "tag": "dns-out"}
  ],
  "policy": {"system": {"statsOutboundDownlink": true, "statsOutboundUplink": true}},
  "routing": {"domainMatcher": "hybrid", "domainStrategy": "IPIfNonMatch", "rules": [
    {"inboundTag": ["tun"], "outboundTag": "dns-out", "port": "53", "type": "field"},
    {"ip": ["203.0.113.7"], "outboundTag": "direct", "type": "field"},
    {"network": "tcp,udp", "outboundTag": "block", "port": "853", "type": "field"},
    {"network": "udp", "outboundTag": "block", "port": "443", "type": "field"},
    {"outboundTag": "direct", "process": ["game.exe", "tool.exe"], "type": "field"},
    {"outboundTag": "proxy", "process": ["game.exe"], "type": "field"},
    {"ip": ["geoip:private"], "outboundTag": "direct", "type": "field"},
    {"domain": ["geosite:category-ru", "domain:ru", "domain:su", "domain:xn--p1ai"], "outboundTag": "direct", "type": "field"},
    {"ip": ["geoip:ru"], "outboundTag": "direct", "type": "field"},
    {"network": "tcp,udp", "outboundTag": "direct", "type": "field"}
  ]},
  "stats": {}
})";

// Samples values from each section instead of comparing the whole Config. The indexes follow the
// order in kProxyMode, so inserting an inbound, outbound or rule there shifts what these lines
// look at.
TEST(Config, DecodesTheBuildersProxyModeDocument) {
  auto c = Parse(kProxyMode);
  // Has to stop the test on failure, since the lines below reach through c. The error text shows
  // which part of the document was refused.
  ASSERT_TRUE(c) << c.error().Text();
  // The size checks that guard an index are ASSERTs as well, so a short list ends the test before
  // an element past its end is read.
  ASSERT_EQ(c->inbounds.size(), 2u);
  EXPECT_EQ(c->inbounds[0].port, 10808);
  EXPECT_TRUE(c->inbounds[0].udp);
  // quic is true only if the third entry of destOverride was read, so this covers the list as well
  // as the two booleans.
  EXPECT_TRUE(c->inbounds[0].sniffing.enabled && c->inbounds[0].sniffing.route_only && c->inbounds[0].sniffing.quic);
  ASSERT_EQ(c->outbounds.size(), 4u);
  EXPECT_EQ(c->outbounds[1].interface, "eth0");
  // Outbound 1 is "direct", the one with its own settings; the freedom outbound before it has
  // none.
  EXPECT_EQ(c->outbounds[1].domain_strategy, DomainStrategy::kUseIpv4);
  EXPECT_EQ(c->dns.query_strategy, QueryStrategy::kUseIpv4);
  ASSERT_EQ(c->dns.servers.size(), 2u);
  EXPECT_EQ(c->dns.servers[1].address, "8.8.8.8");
  EXPECT_EQ(c->routing.domain_strategy, RoutingStrategy::kIpIfNonMatch);
  ASSERT_EQ(c->routing.rules.size(), 10u);
  // The port is the string "53" here, which has to become one range and not an empty list.
  EXPECT_EQ(c->routing.rules[0].ports.size(), 1u);
  // Rule 2 writes its network as the single string "tcp,udp", so both flags show that it was split
  // at the comma.
  EXPECT_TRUE(c->routing.rules[2].tcp && c->routing.rules[2].udp);
  EXPECT_EQ(c->routing.rules[4].processes, (std::vector<std::string>{"game.exe", "tool.exe"}));
  // stats comes from the empty "stats" object, the other two from "policy.system", so the three
  // values cover two separate sections.
  EXPECT_TRUE(c->stats && c->stats_uplink && c->stats_downlink);
}

// Covers a bare number, a string with one port, a string with a range, a comma list with a space
// after one comma, and a list that mixes numbers and strings. A single port is expected as a range
// with equal ends, so 53 gives {53, 53}.
TEST(Config, ReadsEveryPortForm) {
  struct Case {
    const char* port;
    std::vector<std::pair<int, int>> ranges;
  } cases[] = {
      {"53", {{53, 53}}},
      {"\"443\"", {{443, 443}}},
      {"\"1000-2000\"", {{1000, 2000}}},
      {"\"53, 443,1000-2000\"", {{53, 53}, {443, 443}, {1000, 2000}}},
      {"[80, \"8080-8090\"]", {{80, 80}, {8080, 8090}}},
  };
  for (const auto& c : cases) {
    // The port text is pasted into the JSON as it stands, so the escaped quotes in a case decide
    // its type: 53 arrives as a number and "443" as a string.
    auto r = Parse(std::string(R"({"outbounds": [{"tag": "d", "protocol": "freedom"}], "routing": {"rules": [{"outboundTag": "d", "port": )") +
                   c.port + "}]}}");
    ASSERT_TRUE(r) << c.port << ": " << r.error().Text();
    // PortRange has no comparison operator, so the ranges are copied into pairs of int, which
    // gtest can compare and print when they differ.
    std::vector<std::pair<int, int>> got;
    for (auto p : r->routing.rules[0].ports) got.emplace_back(p.from, p.to);
    EXPECT_EQ(got, c.ranges) << c.port;
  }
}

}  // namespace
}  // namespace orlix::engine
