#include "service/wfp/blocker.h"

#include <gtest/gtest.h>

#include <set>

#include "service/wfp/helpers.h"
#include "service/wfp/rules.h"
#include "service/wfp/sim.h"

namespace orlix::wfp {
namespace {

using tunnel::IpAddr;

constexpr uint64_t kTunLuid = 0x0006000000000007;

IpAddr Ip(const char* text) { return *IpAddr::Parse(text); }

struct Fixture {
  SimEngine engine;
  SimIdentity identity;
  Firewall firewall{engine, identity};
};

struct GoldenRow {
  const char* layer;
  const char* name;
  uint8_t weight;
  Action action;
  uint32_t flags;
  const char* conditions;
};

constexpr Action P = Action::kPermit;
constexpr Action B = Action::kBlock;
constexpr const char* kDns = "IP_REMOTE_PORT=u16:53; IP_PROTOCOL=u8:17; IP_PROTOCOL=u8:6";
constexpr const char* kDnsAllow4 =
    "IP_REMOTE_PORT=u16:53; IP_PROTOCOL=u8:17; IP_PROTOCOL=u8:6; IP_REMOTE_ADDRESS=u32:0x0AD34902";
constexpr const char* kService = "ALE_APP_ID=blob:88; ALE_USER_ID=sd:20";
constexpr const char* kTun = "IP_LOCAL_INTERFACE=u64:1688849860263943";
constexpr const char* kLoop = "FLAGS&=u32:0x00000001";
// ICMP type and code share the local and remote port keys, hence the names.
constexpr const char* kNdp135 = "IP_PROTOCOL=u8:58; IP_LOCAL_PORT=u16:135; IP_REMOTE_PORT=u16:0";
constexpr const char* kNdp136 = "IP_PROTOCOL=u8:58; IP_LOCAL_PORT=u16:136; IP_REMOTE_PORT=u16:0";

// The kill switch on, with the tunnel's resolver 10.211.73.2: every filter
// in the order it is added.
const GoldenRow kRestrictedSet[] = {
    {"ALE_AUTH_CONNECT_V4", "Permit unrestricted outbound traffic for WireGuard service (IPv4)", 15, P, 8, kService},
    {"ALE_AUTH_RECV_ACCEPT_V4", "Permit unrestricted inbound traffic for WireGuard service (IPv4)", 15, P, 8, kService},
    {"ALE_AUTH_CONNECT_V6", "Permit unrestricted outbound traffic for WireGuard service (IPv6)", 15, P, 8, kService},
    {"ALE_AUTH_RECV_ACCEPT_V6", "Permit unrestricted inbound traffic for WireGuard service (IPv6)", 15, P, 8, kService},
    {"ALE_AUTH_CONNECT_V4", "Block DNS outbound (IPv4)", 14, B, 0, kDns},
    {"ALE_AUTH_RECV_ACCEPT_V4", "Block DNS inbound (IPv4)", 14, B, 0, kDns},
    {"ALE_AUTH_CONNECT_V6", "Block DNS outbound (IPv6)", 14, B, 0, kDns},
    {"ALE_AUTH_RECV_ACCEPT_V6", "Block DNS inbound (IPv6)", 14, B, 0, kDns},
    {"ALE_AUTH_CONNECT_V4", "Allow DNS outbound (IPv4)", 15, P, 0, kDnsAllow4},
    {"ALE_AUTH_RECV_ACCEPT_V4", "Allow DNS inbound (IPv4)", 15, P, 0, kDnsAllow4},
    {"ALE_AUTH_CONNECT_V4", "Permit outbound on loopback (IPv4)", 13, P, 0, kLoop},
    {"ALE_AUTH_RECV_ACCEPT_V4", "Permit inbound on loopback (IPv4)", 13, P, 0, kLoop},
    {"ALE_AUTH_CONNECT_V6", "Permit outbound on loopback (IPv6)", 13, P, 0, kLoop},
    {"ALE_AUTH_RECV_ACCEPT_V6", "Permit inbound on loopback (IPv6)", 13, P, 0, kLoop},
    {"ALE_AUTH_CONNECT_V4", "Permit outbound IPv4 traffic on TUN", 12, P, 0, kTun},
    {"ALE_AUTH_RECV_ACCEPT_V4", "Permit inbound IPv4 traffic on TUN", 12, P, 0, kTun},
    {"ALE_AUTH_CONNECT_V6", "Permit outbound IPv6 traffic on TUN", 12, P, 0, kTun},
    {"ALE_AUTH_RECV_ACCEPT_V6", "Permit inbound IPv6 traffic on TUN", 12, P, 0, kTun},
    {"ALE_AUTH_CONNECT_V4", "Permit outbound DHCP request (IPv4)", 12, P, 0,
     "IP_PROTOCOL=u8:17; IP_LOCAL_PORT=u16:68; IP_REMOTE_PORT=u16:67; IP_REMOTE_ADDRESS=u32:0xFFFFFFFF"},
    {"ALE_AUTH_RECV_ACCEPT_V4", "Permit inbound DHCP response (IPv4)", 12, P, 0,
     "IP_PROTOCOL=u8:17; IP_LOCAL_PORT=u16:68; IP_REMOTE_PORT=u16:67"},
    {"ALE_AUTH_CONNECT_V6", "Permit outbound DHCP request (IPv6)", 12, P, 0,
     "IP_PROTOCOL=u8:17; IP_REMOTE_ADDRESS=a16:ff02::1:2; IP_REMOTE_ADDRESS=a16:ff05::1:3; "
     "IP_REMOTE_PORT=u16:547; IP_LOCAL_ADDRESS=mask:fe80::/10; IP_LOCAL_PORT=u16:546"},
    {"ALE_AUTH_RECV_ACCEPT_V6", "Permit inbound DHCP response (IPv6)", 12, P, 0,
     "IP_PROTOCOL=u8:17; IP_REMOTE_ADDRESS=mask:fe80::/10; IP_REMOTE_PORT=u16:547; "
     "IP_LOCAL_ADDRESS=mask:fe80::/10; IP_LOCAL_PORT=u16:546"},
    {"ALE_AUTH_CONNECT_V6", "Permit NDP type 133", 12, P, 0,
     "IP_PROTOCOL=u8:58; IP_LOCAL_PORT=u16:133; IP_REMOTE_PORT=u16:0; IP_REMOTE_ADDRESS=a16:ff02::2"},
    {"ALE_AUTH_RECV_ACCEPT_V6", "Permit NDP type 134", 12, P, 0,
     "IP_PROTOCOL=u8:58; IP_LOCAL_PORT=u16:134; IP_REMOTE_PORT=u16:0; IP_REMOTE_ADDRESS=mask:fe80::/10"},
    {"ALE_AUTH_CONNECT_V6", "Permit NDP type 135", 12, P, 0, kNdp135},
    {"ALE_AUTH_RECV_ACCEPT_V6", "Permit NDP type 135", 12, P, 0, kNdp135},
    {"ALE_AUTH_CONNECT_V6", "Permit NDP type 136", 12, P, 0, kNdp136},
    {"ALE_AUTH_RECV_ACCEPT_V6", "Permit NDP type 136", 12, P, 0, kNdp136},
    {"ALE_AUTH_RECV_ACCEPT_V6", "Permit NDP type 137", 12, P, 0,
     "IP_PROTOCOL=u8:58; IP_LOCAL_PORT=u16:137; IP_REMOTE_PORT=u16:0; IP_REMOTE_ADDRESS=mask:fe80::/10"},
    {"ALE_AUTH_CONNECT_V4", "Block all outbound (IPv4)", 0, B, 0, ""},
    {"ALE_AUTH_RECV_ACCEPT_V4", "Block all inbound (IPv4)", 0, B, 0, ""},
    {"ALE_AUTH_CONNECT_V6", "Block all outbound (IPv6)", 0, B, 0, ""},
    {"ALE_AUTH_RECV_ACCEPT_V6", "Block all inbound (IPv6)", 0, B, 0, ""},
};

TEST(Firewall, RestrictedSetIsTheGoldenTable) {
  Fixture f;
  const IpAddr dns[] = {Ip("10.211.73.2")};
  ASSERT_TRUE(f.firewall.EnableFirewall(kTunLuid, false, dns));
  EXPECT_TRUE(f.firewall.Enabled());

  auto sessions = f.engine.Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].display, (DisplayData{"ORLIX.net", "ORLIX.net dynamic session"}));
  EXPECT_EQ(sessions[0].flags, kSessionFlagDynamic);
  EXPECT_EQ(sessions[0].txn_wait_timeout_ms, 0xFFFFFFFFu);

  auto providers = f.engine.Providers();
  auto sublayers = f.engine.Sublayers();
  ASSERT_EQ(providers.size(), 1u);
  ASSERT_EQ(sublayers.size(), 1u);
  EXPECT_EQ(providers[0].display, (DisplayData{"ORLIX.net", "ORLIX.net provider"}));
  EXPECT_EQ(providers[0].flags, 0u);
  EXPECT_EQ(sublayers[0].display, (DisplayData{"ORLIX.net filters", "Permissive and blocking filters"}));
  EXPECT_EQ(sublayers[0].provider_key, providers[0].key);
  EXPECT_EQ(sublayers[0].weight, 0xFFFF);
  EXPECT_EQ(sublayers[0].flags, 0u);

  auto filters = f.engine.Filters();
  ASSERT_EQ(filters.size(), std::size(kRestrictedSet));
  std::set<uint64_t> ids;
  for (size_t i = 0; i < filters.size(); ++i) {
    const Filter& got = filters[i].filter;
    const GoldenRow& want = kRestrictedSet[i];
    SCOPED_TRACE(testing::Message() << "filter " << i << ": " << want.name);
    EXPECT_EQ(KeyName(got.layer), want.layer);
    EXPECT_EQ(got.display, (DisplayData{want.name, ""}));
    EXPECT_EQ(got.weight, want.weight);
    EXPECT_EQ(got.action, want.action);
    EXPECT_EQ(got.flags, want.flags);
    EXPECT_EQ(Describe(got.conditions), want.conditions);
    EXPECT_EQ(got.provider_key, providers[0].key);
    EXPECT_EQ(got.sublayer, sublayers[0].key);
    ids.insert(filters[i].id);
  }
  EXPECT_EQ(ids.size(), filters.size()) << "the engine assigns every filter its own id";
}

TEST(Firewall, FilterCountsFollowTheFlagAndTheResolvers) {
  struct Case {
    const char* what;
    bool unrestricted;
    std::vector<const char*> dns;
    size_t count;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  };
  const Case cases[] = {
      {"no resolvers, kill switch off", true, {}, 4, {}, {"Block DNS outbound (IPv4)", "Block all outbound (IPv4)"}},
      {"one IPv4 resolver, kill switch off", true, {"10.211.73.2"}, 10,
       {"Block DNS inbound (IPv6)", "Allow DNS outbound (IPv4)"}, {"Allow DNS outbound (IPv6)", "Block all inbound (IPv6)"}},
      {"IPv4 resolvers only still block DNS on IPv6", false, {"10.211.73.2", "1.1.1.1"}, 33,
       {"Block DNS outbound (IPv6)", "Block DNS inbound (IPv6)"}, {"Allow DNS outbound (IPv6)", "Allow DNS inbound (IPv6)"}},
      {"an IPv6 resolver only", true, {"fd73:7e5f:4e58::2"}, 10, {"Allow DNS inbound (IPv6)"},
       {"Allow DNS outbound (IPv4)"}},
      {"both families", true, {"10.211.73.2", "fd73:7e5f:4e58::2"}, 12, {"Allow DNS outbound (IPv4)", "Allow DNS outbound (IPv6)"}, {}},
      {"only invalid entries block DNS outright", true, {"", ""}, 8, {"Block DNS outbound (IPv4)"},
       {"Allow DNS outbound (IPv4)", "Allow DNS outbound (IPv6)"}},
      {"no resolvers, kill switch on", false, {}, 27, {"Block all outbound (IPv4)"}, {"Block DNS outbound (IPv4)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    std::vector<IpAddr> dns;
    for (const char* d : c.dns) dns.push_back(*d ? Ip(d) : IpAddr());  // "" stands for an invalid address
    ASSERT_TRUE(f.firewall.EnableFirewall(kTunLuid, c.unrestricted, dns));
    auto filters = f.engine.Filters();
    EXPECT_EQ(filters.size(), c.count);
    auto has = [&](const char* name) {
      for (const auto& lf : filters)
        if (lf.filter.display.name == name) return true;
      return false;
    };
    for (const char* name : c.present) EXPECT_TRUE(has(name)) << name;
    for (const char* name : c.absent) EXPECT_FALSE(has(name)) << name;
  }
}

TEST(Firewall, AllowFiltersListEveryResolverOfTheirFamilyInOrder) {
  Fixture f;
  const IpAddr dns[] = {Ip("1.1.1.1"), Ip("2606:4700::1111"), Ip("::ffff:8.8.8.8"), IpAddr()};
  ASSERT_TRUE(f.firewall.EnableFirewall(kTunLuid, true, dns));
  std::map<std::string, std::string> by_name;
  for (const auto& lf : f.engine.Filters()) by_name[lf.filter.display.name] = Describe(lf.filter.conditions);
  // An IPv4-mapped resolver is an IPv4 resolver: its queries use the IPv4 layers.
  EXPECT_EQ(by_name["Allow DNS outbound (IPv4)"],
            std::string(kDns) + "; IP_REMOTE_ADDRESS=u32:0x01010101; IP_REMOTE_ADDRESS=u32:0x08080808");
  EXPECT_EQ(by_name["Allow DNS inbound (IPv6)"], std::string(kDns) + "; IP_REMOTE_ADDRESS=a16:2606:4700::1111");
}

TEST(Firewall, EnableTwiceFailsAndKeepsTheFirstSet) {
  Fixture f;
  const IpAddr dns[] = {Ip("10.211.73.2")};
  ASSERT_TRUE(f.firewall.EnableFirewall(kTunLuid, false, dns));
  auto before = f.engine.Filters();
  auto again = f.firewall.EnableFirewall(kTunLuid, true, {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "The firewall has already been enabled");
  EXPECT_TRUE(f.firewall.Enabled());
  EXPECT_EQ(f.engine.OpenSessions(), 1u);
  ASSERT_EQ(f.engine.Filters().size(), before.size());
  EXPECT_EQ(f.engine.Filters()[0].id, before[0].id);
}

TEST(Firewall, DisableRemovesEverythingAndTwiceIsHarmless) {
  Fixture f;
  const IpAddr dns[] = {Ip("10.211.73.2")};
  f.firewall.DisableFirewall();  // while off: nothing happens
  ASSERT_TRUE(f.firewall.EnableFirewall(kTunLuid, false, dns));
  f.firewall.DisableFirewall();
  f.firewall.DisableFirewall();
  EXPECT_FALSE(f.firewall.Enabled());
  EXPECT_EQ(f.engine.OpenSessions(), 0u);
  EXPECT_TRUE(f.engine.Filters().empty());
  EXPECT_TRUE(f.engine.Providers().empty());
  EXPECT_TRUE(f.engine.Sublayers().empty());
}

TEST(Firewall, EveryEnableUsesFreshKeys) {
  Fixture f;
  ASSERT_TRUE(f.firewall.EnableFirewall(kTunLuid, true, {}));
  Guid provider = f.engine.Providers().at(0).key, sublayer = f.engine.Sublayers().at(0).key;
  f.firewall.DisableFirewall();
  ASSERT_TRUE(f.firewall.EnableFirewall(kTunLuid, true, {}));
  EXPECT_NE(f.engine.Providers().at(0).key, provider);
  EXPECT_NE(f.engine.Sublayers().at(0).key, sublayer);
  EXPECT_NE(provider, sublayer);
  EXPECT_FALSE(provider.IsZero());
}

TEST(Firewall, FailedEnableLeavesNothingBehindAndALaterEnableSucceeds) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> inject;
    const char* file;  // where the error is located; null for errors that are not system errors
    long code;
  };
  const Case cases[] = {
      {"session cannot be opened", [](Fixture& f) { f.engine.FailNext(SimEngine::Call::kEngineOpen, kRpcCannotSupport); },
       "blocker.cpp", kRpcCannotSupport},
      {"transaction cannot begin", [](Fixture& f) { f.engine.FailNext(SimEngine::Call::kTransactionBegin, 5); },
       "blocker.cpp", 5},
      {"provider add fails", [](Fixture& f) { f.engine.FailNext(SimEngine::Call::kProviderAdd, kFwpAlreadyExists); },
       "rules.cpp", static_cast<long>(kFwpAlreadyExists)},
      {"sublayer add fails", [](Fixture& f) { f.engine.FailNext(SimEngine::Call::kSubLayerAdd, 8); }, "rules.cpp", 8},
      {"no application id", [](Fixture& f) { f.engine.FailNext(SimEngine::Call::kGetAppId, kErrorFileNotFound); },
       "rules.cpp", kErrorFileNotFound},
      {"token unreadable", [](Fixture& f) { f.identity.descriptor_error = SysError(1319); }, "rules.cpp", 1319},
      {"first filter fails", [](Fixture& f) { f.engine.FailFilterAddAt(1, 8); }, "rules.cpp", 8},
      {"first NDP filter fails", [](Fixture& f) { f.engine.FailFilterAddAt(23, 8); }, "rules.cpp", 8},
      {"last filter fails", [](Fixture& f) { f.engine.FailFilterAddAt(33, 8); }, "rules.cpp", 8},
      {"commit fails", [](Fixture& f) { f.engine.FailNext(SimEngine::Call::kTransactionCommit, 0x8032000F); },
       "blocker.cpp", static_cast<long>(0x8032000F)},
  };
  const IpAddr dns[] = {Ip("10.211.73.2")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    c.inject(f);
    auto r = f.firewall.EnableFirewall(kTunLuid, false, dns);
    ASSERT_FALSE(r);
    const std::string& text = r.error().Text();
    EXPECT_EQ(text.rfind("Firewall error at ", 0), 0u) << text;
    EXPECT_NE(text.find(c.file), std::string::npos) << text;
    EXPECT_TRUE(HasSysCode(r.error(), c.code)) << text;
    EXPECT_FALSE(f.firewall.Enabled());
    EXPECT_EQ(f.engine.OpenSessions(), 0u);
    EXPECT_TRUE(f.engine.Filters().empty());
    EXPECT_TRUE(f.engine.Providers().empty());
    EXPECT_TRUE(f.engine.Sublayers().empty());

    f.identity.descriptor_error.reset();
    ASSERT_TRUE(f.firewall.EnableFirewall(kTunLuid, false, dns));
    EXPECT_EQ(f.engine.Filters().size(), 33u);
  }
}

TEST(Firewall, AllowWeightMustExceedDenyWeight) {
  SimEngine engine;
  auto h = engine.EngineOpen(Session{{"t", ""}, kSessionFlagDynamic, 0});
  ASSERT_TRUE(h);
  auto base = registerBaseObjects(engine, *h);
  ASSERT_TRUE(base);
  RuleContext ctx{engine, *h, *base};
  const IpAddr dns[] = {Ip("10.211.73.2")};
  for (auto [allow, deny] : {std::pair{14, 15}, std::pair{15, 15}}) {
    auto r = blockDNS(ctx, dns, static_cast<uint8_t>(allow), static_cast<uint8_t>(deny));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "The allow weight must be greater than the deny weight");
  }
  EXPECT_TRUE(engine.Filters().empty());
}

TEST(WrapErr, LocatesSystemErrorsOnceAndPassesOthers) {
  Error sys = SysError(5);
  const int line = __LINE__ + 1;
  Error wrapped = WrapErr(sys);
  EXPECT_EQ(wrapped.Text(), std::string("Firewall error at ") + __FILE__ + ":" + std::to_string(line) + ": " + sys.Text());
  EXPECT_TRUE(HasSysCode(wrapped, 5));
  EXPECT_EQ(wrapped.Cause()->Text(), sys.Text());
  // Already located: the inner place stays the one reported.
  EXPECT_EQ(WrapErr(wrapped).Text(), wrapped.Text());
  EXPECT_EQ(WrapErr(Error("plain")).Text(), "plain");
  EXPECT_EQ(WrapErr(sys, std::source_location()).Text(), "Firewall error at unknown location: " + sys.Text());
}

// The model refuses what the real engine refuses, so that a broken filter
// table fails here rather than on a user's machine.
TEST(SimEngine, ValidatesKeysTypesAndTransactions) {
  SimEngine engine;
  auto h = engine.EngineOpen(Session{{"t", ""}, kSessionFlagDynamic, 0});
  ASSERT_TRUE(h);
  auto code = [](const auto& r) { return r ? 0 : FindSysCode(r.error()).value_or(-1); };
  Provider provider{Guid::Parse("11111111-0000-0000-0000-000000000001"), {"p", ""}};
  Sublayer sublayer{Guid::Parse("11111111-0000-0000-0000-000000000002"), {"s", ""}, 0, provider.key, 1};
  EXPECT_EQ(code(engine.SubLayerAdd(*h, sublayer)), static_cast<long>(kFwpProviderNotFound));
  ASSERT_TRUE(engine.TransactionBegin(*h));
  EXPECT_EQ(code(engine.TransactionBegin(*h)), static_cast<long>(kFwpTxnInProgress));
  ASSERT_TRUE(engine.ProviderAdd(*h, provider));
  EXPECT_EQ(code(engine.ProviderAdd(*h, provider)), static_cast<long>(kFwpAlreadyExists));
  ASSERT_TRUE(engine.SubLayerAdd(*h, sublayer));

  Filter good;
  good.display = {"f", ""};
  good.provider_key = provider.key;
  good.sublayer = sublayer.key;
  good.layer = layer::kAleAuthConnectV4;
  good.conditions = {{field::kIpRemoteAddress, MatchType::kEqual, Value::Uint32(1)}};
  struct Case {
    const char* what;
    std::function<void(Filter&)> change;
    uint32_t code;
  };
  const Case cases[] = {
      {"unknown layer", [](Filter& f) { f.layer = Guid::Parse("00000000-0000-0000-0000-00000000000F"); }, kFwpLayerNotFound},
      {"unknown sublayer", [](Filter& f) { f.sublayer = Guid::Parse("00000000-0000-0000-0000-00000000000F"); }, kFwpSublayerNotFound},
      {"unknown provider", [](Filter& f) { f.provider_key = Guid::Parse("00000000-0000-0000-0000-00000000000F"); }, kFwpProviderNotFound},
      {"no name", [](Filter& f) { f.display.name.clear(); }, kFwpNullDisplayName},
      {"IPv6 address on an IPv4 layer",
       [](Filter& f) { f.conditions[0].value = Value::ByteArray16({}); }, kFwpTypeMismatch},
      {"IPv4 address on an IPv6 layer", [](Filter& f) { f.layer = layer::kAleAuthConnectV6; }, kFwpTypeMismatch},
      {"port of the wrong width",
       [](Filter& f) { f.conditions[0] = {field::kIpRemotePort, MatchType::kEqual, Value::Uint32(53)}; }, kFwpTypeMismatch},
      {"flags match on a blob",
       [](Filter& f) { f.conditions[0] = {field::kAleAppId, MatchType::kFlagsAllSet, Value::ByteBlob({1})}; },
       kFwpMatchTypeMismatch},
  };
  for (const Case& c : cases) {
    Filter f = good;
    c.change(f);
    EXPECT_EQ(code(engine.FilterAdd(*h, f)), static_cast<long>(c.code)) << c.what;
  }
  ASSERT_TRUE(engine.FilterAdd(*h, good));
  EXPECT_TRUE(engine.Filters().empty()) << "nothing is visible before the commit";
  ASSERT_TRUE(engine.TransactionCommit(*h));
  EXPECT_EQ(engine.Filters().size(), 1u);

  // A second session sees the committed objects; closing the first, dynamic
  // one takes them away.
  auto h2 = engine.EngineOpen(Session{{"t2", ""}, kSessionFlagDynamic, 0});
  ASSERT_TRUE(h2);
  EXPECT_EQ(code(engine.ProviderAdd(*h2, provider)), static_cast<long>(kFwpAlreadyExists));
  ASSERT_TRUE(engine.EngineClose(*h));
  EXPECT_TRUE(engine.Filters().empty());
  EXPECT_TRUE(engine.Providers().empty());
  EXPECT_EQ(code(engine.EngineClose(*h)), static_cast<long>(kErrorInvalidHandle));
  EXPECT_EQ(code(engine.TransactionCommit(*h2)), static_cast<long>(kFwpNoTxnInProgress));
}

}  // namespace
}  // namespace orlix::wfp
