/*
 * Feeds hand-made connect requests to Build and processNames and compares the results with
 * expected JSON, rule lists and error texts. Most tests go through Params, which fills in a
 * request, and BuildJson, which builds the document and parses it back so single parts can be
 * looked up. One test compares the raw text instead, which also pins key order and indentation.
 * The tests share no state; the tables of cases vary one condition at a time, and the last test
 * runs the shared variants from variants.h.
 */
#include "service/xcfg/build.h"

#include <gtest/gtest.h>

#include "service/xcfg/variants.h"

namespace orlix::xcfg {
namespace {

using json::Value;

// The parse result is dereferenced unchecked, so the text must be valid JSON.
Value J(const char* text) { return *json::Parse(text); }
// Objects compared regardless of key order.
nlohmann::json S(const Value& v) { return v; }

// Split, ru_direct and ad_block keep their defaults here; tests that need them set them on the
// returned value.
ipc::ConnectParams Params(std::string mode, std::vector<Value> outbounds) {
  ipc::ConnectParams p;
  p.mode = std::move(mode);
  p.outbounds = std::move(outbounds);
  return p;
}

// A failed build is recorded with a non-fatal check, because gtest's ASSERT macros cannot be used
// in a function that returns a value. The caller then gets a default Value and the test carries
// on.
Value BuildJson(const BuildOptions& o, const ipc::ConnectParams& p) {
  auto text = Build(o, p);
  EXPECT_TRUE(text) << text.error().Text();
  return text ? *json::Parse(*text) : Value();
}

// The comparison is byte for byte, so a change in indentation, key order or any default value
// breaks it. The input has no tag and no packetEncoding; the expected text shows both added, the
// tag as "proxy" and the encoding inside the user.
TEST(Build, ProxyModeDocumentIsTheGoldenText) {
  auto p = Params("proxy", {J(R"({"protocol":"vless","settings":{"vnext":[{"address":"203.0.113.7","port":443,
                                  "users":[{"id":"u"}]}]}})")});
  // Empty options explain what the expected text lacks: no "error" key in the log section, no
  // entries under "hosts", and no rule for server addresses.
  auto text = Build({}, p);
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_EQ(*text, R"({
  "dns": {
    "hosts": {},
    "queryStrategy": "UseIPv4",
    "servers": [
      "1.1.1.1",
      "8.8.8.8"
    ]
  },
  "inbounds": [
    {
      "listen": "127.0.0.1",
      "port": 10808,
      "protocol": "socks",
      "settings": {
        "auth": "noauth",
        "udp": true
      },
      "sniffing": {
        "destOverride": [
          "http",
          "tls",
          "quic"
        ],
        "enabled": true,
        "routeOnly": true
      },
      "tag": "socks"
    },
    {
      "listen": "127.0.0.1",
      "port": 10809,
      "protocol": "http",
      "sniffing": {
        "destOverride": [
          "http",
          "tls",
          "quic"
        ],
        "enabled": true,
        "routeOnly": true
      },
      "tag": "http"
    }
  ],
  "log": {
    "access": "none",
    "loglevel": "warning"
  },
  "outbounds": [
    {
      "protocol": "vless",
      "settings": {
        "vnext": [
          {
            "address": "203.0.113.7",
            "port": 443,
            "users": [
              {
                "id": "u",
                "packetEncoding": "xudp"
              }
            ]
          }
        ]
      },
      "tag": "proxy"
    },
    {
      "protocol": "freedom",
      "settings": {
        "domainStrategy": "UseIPv4"
      },
      "tag": "direct"
    },
    {
      "protocol": "blackhole",
      "tag": "block"
    },
    {
      "protocol": "dns",
      "tag": "dns-out"
    }
  ],
  "policy": {
    "system": {
      "statsOutboundDownlink": true,
      "statsOutboundUplink": true
    }
  },
  "routing": {
    "domainMatcher": "hybrid",
    "domainStrategy": "IPIfNonMatch",
    "rules": [
      {
        "network": "tcp,udp",
        "outboundTag": "block",
        "port": "853",
        "type": "field"
      },
      {
        "network": "udp",
        "outboundTag": "block",
        "port": "443",
        "type": "field"
      },
      {
        "ip": [
          "geoip:private"
        ],
        "outboundTag": "direct",
        "type": "field"
      }
    ]
  },
  "stats": {}
})");
}

TEST(Build, TunModeHasOneTunInboundAndTheEngineLog) {
  BuildOptions o;
  // A raw string, so the backslashes are single here. The JSON literal further down doubles them
  // because JSON escapes them, and both stand for the same path.
  o.LogPath = R"(C:\ProgramData\ORLIX.net\logs\engine.log)";
  Value doc = BuildJson(o, Params("tun", {J(R"({"protocol":"freedom"})")}));
  // S makes the comparison ignore key order, so the literal may put "tag" first although the
  // document sorts its keys. The array must match as a whole, which also proves that the socks and
  // http inbounds are absent.
  EXPECT_EQ(S(doc["inbounds"]), S(J(R"([{"tag":"tun","protocol":"tun","port":0,"settings":{"name":"ORLIX","MTU":1500},
      "sniffing":{"enabled":true,"destOverride":["http","tls","quic"],"routeOnly":true}}])")));
  EXPECT_EQ(S(doc["log"]), S(J(R"({"loglevel":"warning","access":"none","error":"C:\\ProgramData\\ORLIX.net\\logs\\engine.log"})")));
  // Any mode other than "proxy" is the full tunnel.
  EXPECT_EQ(BuildJson({}, Params("", {J("{}")}))["inbounds"][0]["tag"], "tun");
}

TEST(Build, TagsTheServerOutbounds) {
  struct Case {
    const char* what;
    std::vector<const char*> outbounds;
    std::vector<const char*> tags;
  };
  // The number in a generated tag is the outbound's position in the whole list, not a count of the
  // untagged ones. In the second case "own" sits at position 2 and keeps its tag, so the next
  // untagged outbound, at position 3, becomes "proxy-3" and not "proxy-2".
  const Case cases[] = {
      {"the first always becomes proxy", {R"({"tag":"mine"})"}, {"proxy"}},
      {"later ones keep theirs or get their index",
       {R"({"tag":"a"})", "{}", R"({"tag":"own"})", "{}"},
       {"proxy", "proxy-1", "own", "proxy-3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Value> obs;
    for (const char* o : c.outbounds) obs.push_back(J(o));
    Value doc = BuildJson({}, Params("proxy", obs));
    std::vector<std::string> got;
    for (const Value& o : doc["outbounds"]) got.push_back(o["tag"]);
    std::vector<std::string> want(c.tags.begin(), c.tags.end());
    // The three fixed outbounds must follow the servers in this order, so the server tags always
    // occupy the front of the list.
    want.insert(want.end(), {"direct", "block", "dns-out"});
    EXPECT_EQ(got, want);
  }
}

// Each rule as "outboundTag<-match keys".
std::vector<std::string> RuleShapes(const Value& doc) {
  std::vector<std::string> out;
  for (const Value& r : doc["routing"]["rules"]) {
    // The type is checked here for each rule, which is why the string below can leave it out.
    EXPECT_EQ(r["type"], "field");
    std::string keys;
    for (auto it = r.begin(); it != r.end(); ++it) {
      if (it.key() == "type" || it.key() == "outboundTag") continue;
      // The keys keep the document's order, so a rule with network "udp", port "443" and tag
      // "block" becomes block<-network="udp",port="443". The expected strings must therefore name
      // the keys alphabetically, inboundTag before port.
      keys += (keys.empty() ? "" : ",") + it.key() + "=" + it.value().dump();
    }
    out.push_back(r["outboundTag"].get<std::string>() + "<-" + keys);
  }
  return out;
}

// The lists are compared element by element, so a rule that moves fails just like a missing one.
// The DNS rule appears only in tun mode, the server rule only when addresses are given, and the
// program rule sits between the QUIC block and the private range.
TEST(Build, RulesComeInTheirOrderUnderTheirConditions) {
  const std::string kDns = R"(dns-out<-inboundTag=["tun"],port="53")";
  const std::string kServers = R"(direct<-ip=["203.0.113.7"])";
  const std::string kDot = R"(block<-network="tcp,udp",port="853")";
  const std::string kQuic = R"(block<-network="udp",port="443")";
  const std::string kBypass = R"(direct<-process=["game.exe"])";
  const std::string kOnly = R"(proxy<-process=["game.exe"])";
  const std::string kPrivate = R"(direct<-ip=["geoip:private"])";
  const std::string kRuDomains = R"(direct<-domain=["geosite:category-ru","domain:ru","domain:su","domain:xn--p1ai"])";
  const std::string kRuIp = R"(direct<-ip=["geoip:ru"])";
  const std::string kRest = R"(direct<-network="tcp,udp")";
  struct Case {
    const char* what;
    std::string mode;
    bool servers;
    std::string split;
    std::vector<std::string> apps;
    bool ru;
    std::vector<std::string> rules;
  };
  // "only" adds two rules: the listed programs go to the proxy, and a final catch-all sends the
  // rest direct. A list that is blank after normalising must add neither, since the catch-all
  // alone would send the remaining traffic past the proxy. A split mode that is not recognised
  // behaves like "off", even with programs listed.
  const Case cases[] = {
      {"proxy, nothing else", "proxy", false, "off", {"game"}, false, {kDot, kQuic, kPrivate}},
      {"tun with servers", "tun", true, "off", {}, false, {kDns, kServers, kDot, kQuic, kPrivate}},
      {"bypass", "tun", false, "bypass", {"game"}, false, {kDns, kDot, kQuic, kBypass, kPrivate}},
      {"only, with Russian direct", "tun", true, "only", {"Game.exe"}, true,
       {kDns, kServers, kDot, kQuic, kOnly, kPrivate, kRuDomains, kRuIp, kRest}},
      {"only in proxy mode", "proxy", false, "only", {"game"}, false, {kDot, kQuic, kOnly, kPrivate, kRest}},
      {"only with a blank list adds no program rules", "tun", false, "only", {" ", ""}, false,
       {kDns, kDot, kQuic, kPrivate}},
      {"unknown split mode", "proxy", false, "everything", {"game"}, true, {kDot, kQuic, kPrivate, kRuDomains, kRuIp}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BuildOptions o;
    if (c.servers) o.ServerIPs = {"203.0.113.7"};
    auto p = Params(c.mode, {J("{}")});
    // "game" and "Game.exe" both normalise to "game.exe", so one expected string serves every case
    // with a program rule.
    p.split = {c.split, c.apps};
    p.ru_direct = c.ru;
    EXPECT_EQ(RuleShapes(BuildJson(o, p)), c.rules);
  }
}

TEST(ProcessNames, NormalisesAndDropsRepeats) {
  struct Case {
    std::vector<std::string> apps;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {{R"(C:\Games\Game.EXE)", "game", "  ", "Tool.exe"}, {"game.exe", "tool.exe"}},
      {{"/usr/bin/Steam", R"(D:\Apps\)", "TELEGRAM.EXE", "telegram"}, {"steam.exe", "apps.exe", "telegram.exe"}},
      {{"Firefox.exe.bak", "\tchrome \n", "Браузер.EXE"}, {"firefox.exe.bak.exe", "chrome.exe", "браузер.exe"}},
      {{R"(\)", "/", ".", "..", ""}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(processNames(c.apps), c.names);
}

TEST(ProcessNames, HundredsOfEntriesWithRepeats) {
  std::vector<std::string> apps;
  // The numbers run from 0 to 149 four times over, so 600 entries reduce to 150 names. Even
  // numbers come without an extension and odd ones with ".EXE", so both forms pass through the
  // same list.
  for (int i = 0; i < 600; ++i) apps.push_back(R"(C:\Program Files\App)" + std::to_string(i % 150) + (i % 2 ? ".EXE" : ""));
  auto names = processNames(apps);
  ASSERT_EQ(names.size(), 150u);
  // The first and last names show that order of first appearance is kept; an alphabetical sort
  // would put app99.exe at the end.
  EXPECT_EQ(names.front(), "app0.exe");
  EXPECT_EQ(names.back(), "app149.exe");
  auto p = Params("tun", {J("{}")});
  p.split = {"bypass", apps};
  // Index 3 is the program rule because a tun request without server addresses has the DNS, port
  // 853 and QUIC rules before it.
  EXPECT_EQ(BuildJson({}, p)["routing"]["rules"][3]["process"].size(), 150u);
}

TEST(Build, ResolversDependOnAdBlockOnlyInTunMode) {
  struct Case {
    std::string mode;
    bool ad_block;
    Value servers;
  };
  // The ad-blocking resolvers need both tun mode and the flag. The third case sets the flag in
  // proxy mode and still expects the ordinary pair.
  const Case cases[] = {
      {"tun", true, J(R"(["94.140.14.14","94.140.15.15"])")},
      {"tun", false, J(R"(["1.1.1.1","8.8.8.8"])")},
      {"proxy", true, J(R"(["1.1.1.1","8.8.8.8"])")},
  };
  BuildOptions o;
  // Given here out of alphabetical order; the map sorts by host name, which is the order of the
  // expected object below.
  o.Hosts = {{"vpn.example.com", "203.0.113.7"}, {"b.example.com", "198.51.100.9"}};
  for (const Case& c : cases) {
    auto p = Params(c.mode, {J("{}")});
    p.ad_block = c.ad_block;
    Value dns = BuildJson(o, p)["dns"];
    EXPECT_EQ(dns["servers"], c.servers) << c.mode << " " << c.ad_block;
    EXPECT_EQ(dns["queryStrategy"], "UseIPv4");
    EXPECT_EQ(dns["hosts"], J(R"({"b.example.com":"198.51.100.9","vpn.example.com":"203.0.113.7"})"));
  }
}

TEST(Build, XudpIsSetOnlyWhereMissingInVlessAndVmessUsers) {
  struct Case {
    const char* what;
    const char* outbound;
    const char* settings_after;
  };
  // A value that is already there is kept, even "none". Elements of the wrong type are passed over
  // without failing the build or stopping the walk: in the odd shapes case 7, "x" and 1 stay as
  // they are, while the empty object after the 1 still gets its encoding.
  const Case cases[] = {
      {"vless user without encoding", R"({"protocol":"vless","settings":{"vnext":[{"users":[{"id":"a"},{"id":"b"}]}]}})",
       R"({"vnext":[{"users":[{"id":"a","packetEncoding":"xudp"},{"id":"b","packetEncoding":"xudp"}]}]})"},
      {"vmess too, over every server", R"({"protocol":"vmess","settings":{"vnext":[{"users":[{}]},{"users":[{}]}]}})",
       R"({"vnext":[{"users":[{"packetEncoding":"xudp"}]},{"users":[{"packetEncoding":"xudp"}]}]})"},
      {"an encoding of its own stays",
       R"({"protocol":"vless","settings":{"vnext":[{"users":[{"id":"a","packetEncoding":"none"}]}]}})",
       R"({"vnext":[{"users":[{"id":"a","packetEncoding":"none"}]}]})"},
      {"other protocols untouched", R"({"protocol":"trojan","settings":{"vnext":[{"users":[{}]}]}})",
       R"({"vnext":[{"users":[{}]}]})"},
      {"odd shapes untouched", R"({"protocol":"vless","settings":{"vnext":[7,{"users":"x"},{"users":[1,{}]}]}})",
       R"({"vnext":[7,{"users":"x"},{"users":[1,{"packetEncoding":"xudp"}]}]})"},
      {"vnext not a list", R"({"protocol":"vless","settings":{"vnext":{"users":[{}]}}})", R"({"vnext":{"users":[{}]}})"},
      {"settings not an object", R"({"protocol":"vless","settings":"x"})", R"("x")"},
  };
  for (const Case& c : cases) {
    Value doc = BuildJson({}, Params("proxy", {J(c.outbound)}));
    EXPECT_EQ(doc["outbounds"][0]["settings"], J(c.settings_after)) << c.what;
  }
}

TEST(Build, BindsServerAndDirectOutboundsToTheInterfaceInTunModeOnly) {
  struct Case {
    const char* what;
    std::string mode;
    std::string iface;
    const char* outbound;
    const char* stream_after;  // null: no streamSettings at all
  };
  // An existing streamSettings object is merged into, so "network" and "mark" survive beside the
  // new interface. A value that is not an object, at either level, gives way to a fresh one.
  // Binding needs both tun mode and an interface name; with either missing, nothing is added.
  const Case cases[] = {
      {"created when missing", "tun", "Ethernet 2", "{}", R"({"sockopt":{"interface":"Ethernet 2"}})"},
      {"other keys kept", "tun", "eth0", R"({"streamSettings":{"network":"ws","sockopt":{"mark":1}}})",
       R"({"network":"ws","sockopt":{"mark":1,"interface":"eth0"}})"},
      {"a string is replaced", "tun", "eth0", R"({"streamSettings":"tcp"})", R"({"sockopt":{"interface":"eth0"}})"},
      {"a bad sockopt is replaced", "tun", "eth0", R"({"streamSettings":{"sockopt":[1]}})",
       R"({"sockopt":{"interface":"eth0"}})"},
      {"proxy mode never binds", "proxy", "eth0", "{}", nullptr},
      {"no interface, no binding", "tun", "", "{}", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BuildOptions o;
    o.Interface = c.iface;
    Value doc = BuildJson(o, Params(c.mode, {J(c.outbound)}));
    const Value& server = doc["outbounds"][0];
    // With a single server outbound the fixed direct one is at index 1; the assertion below guards
    // that position before anything else relies on it.
    const Value& direct = doc["outbounds"][1];
    ASSERT_EQ(direct["tag"], "direct");
    if (c.stream_after == nullptr) {
      EXPECT_FALSE(server.contains("streamSettings"));
      EXPECT_FALSE(direct.contains("streamSettings"));
    } else {
      EXPECT_EQ(S(server["streamSettings"]), S(J(c.stream_after)));
      // The direct outbound starts without stream settings, so it carries nothing but the
      // interface, whatever the server outbound had.
      EXPECT_EQ(direct["streamSettings"], (Value{{"sockopt", {{"interface", c.iface}}}}));
    }
  }
}

TEST(Build, RefusesMissingAndNonObjectOutbounds) {
  auto none = Build({}, Params("tun", {}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "no server outbounds");
  // The bad element comes second, after a valid one, so the message must say 1: positions count
  // from zero. One bad outbound fails the whole build instead of being dropped from the list.
  for (const char* bad : {R"("text")", "[1]", "null", "42"}) {
    auto r = Build({}, Params("tun", {J("{}"), J(bad)}));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Text(), "outbound 1: expected a JSON object") << bad;
  }
}

// Covers JSON syntax only; whether the engine takes the same documents is checked in
// engine_accepts_test.cpp.
TEST(Build, EveryVariantIsValidJson) {
  for (const auto& v : testdata::Variants()) {
    auto text = Build(v.options, v.params);
    ASSERT_TRUE(text) << v.name;
    EXPECT_TRUE(json::Parse(*text)) << v.name;
  }
}

}  // namespace
}  // namespace orlix::xcfg
