/*
 * Runs the firewall against a simulated engine and checks the committed filters, the open sessions
 * and the errors that come back. The expected sets are written out as tables of rows in the order
 * of adding, and the filter counts used elsewhere follow from those tables. Failures are injected
 * into single engine calls, once during a first enable, which must leave nothing, and once during
 * a swap, which must leave what was there. A recording wrapper round the engine checks swaps call
 * by call. The last tests cover the error wrapper and the simulated engine itself, since the other
 * tests lean on its refusals and its commit behaviour.
 */
#include "service/wfp/blocker.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "common/format.h"

#include "service/wfp/helpers.h"
#include "service/wfp/rules.h"
#include "service/wfp/sim.h"

namespace orlix::wfp {
namespace {

using net::IpAddr;

// In decimal this is 6 * 2^48 + 7 = 1688849860263943, the number that kTun expects in the
// interface conditions. Change the two together.
constexpr uint64_t kTunLuid = 0x0006000000000007;

// Dereferences the parse result unchecked, so pass only literals that parse; an invalid address is
// written as IpAddr() instead.
IpAddr Ip(const char* text) { return *IpAddr::Parse(text); }

// The firewall holds references to the other two members and closes its session in its destructor.
// It is declared last so that it is destroyed first, while the engine still exists.
struct Fixture {
  SimEngine engine;
  SimIdentity identity;
  Firewall firewall{engine, identity};
};

// One expected filter. The layer and the conditions are compared as the text that KeyName and
// Describe produce, so a failed check prints something readable, and the order of the conditions
// counts.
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
// WFP joins conditions on the same field with "or" and conditions on different fields with "and".
// This reads as remote port 53 and either UDP (17) or TCP (6).
constexpr const char* kDns = "IP_REMOTE_PORT=u16:53; IP_PROTOCOL=u8:17; IP_PROTOCOL=u8:6";
constexpr const char* kDnsAllow4 =
    "IP_REMOTE_PORT=u16:53; IP_PROTOCOL=u8:17; IP_PROTOCOL=u8:6; IP_REMOTE_ADDRESS=u32:0x0AD34902";
// Both fields must match, so the permit needs the service's program and its user identity
// together; another program of the same user does not get it.
constexpr const char* kService = "ALE_APP_ID=blob:88; ALE_USER_ID=sd:20";
constexpr const char* kTun = "IP_LOCAL_INTERFACE=u64:1688849860263943";
// "&=" marks a match on set flag bits rather than on equality, so other flags on the same traffic
// do not stop the loopback permit from matching.
constexpr const char* kLoop = "FLAGS&=u32:0x00000001";
// ICMP type and code share the local and remote port keys, hence the names.
constexpr const char* kNdp135 = "IP_PROTOCOL=u8:58; IP_LOCAL_PORT=u16:135; IP_REMOTE_PORT=u16:0";
// The same shape as type 135, with the type in the local port field and code 0 in the remote port
// field.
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

// Compares the session, the base objects and the filters field by field. The table has 33 rows: 4
// for the service, 4 blocking DNS, 2 allowing it, 4 for loopback, 4 for the TUN, 4 for DHCP, 7 for
// neighbour discovery and 4 blocking the rest. Any change to a rule, its weight or its place has
// to be made in the table too.
TEST(Firewall, RestrictedSetIsTheGoldenTable) {
  Fixture f;
  const IpAddr dns[] = {Ip("10.211.73.2")};
  ASSERT_TRUE(f.firewall.EnableFirewall(kTunLuid, false, dns));
  EXPECT_TRUE(f.firewall.Enabled());

  auto sessions = f.engine.Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].display, (DisplayData{"ORLIX.net", "ORLIX.net dynamic session"}));
  EXPECT_EQ(sessions[0].flags, kSessionFlagDynamic);
  // The largest 32-bit value is the infinite wait, so a transaction lock held by another session
  // delays the change rather than failing it.
  EXPECT_EQ(sessions[0].txn_wait_timeout_ms, 0xFFFFFFFFu);

  auto providers = f.engine.Providers();
  auto sublayers = f.engine.Sublayers();
  ASSERT_EQ(providers.size(), 1u);
  ASSERT_EQ(sublayers.size(), 1u);
  EXPECT_EQ(providers[0].display, (DisplayData{"ORLIX.net", "ORLIX.net provider"}));
  EXPECT_EQ(providers[0].flags, 0u);
  EXPECT_EQ(sublayers[0].display, (DisplayData{"ORLIX.net filters", "Permissive and blocking filters"}));
  // The sublayer must name the provider registered just before it, as the filters further down
  // must name both.
  EXPECT_EQ(sublayers[0].provider_key, providers[0].key);
  // The highest weight a 16-bit field can hold.
  EXPECT_EQ(sublayers[0].weight, 0xFFFF);
  EXPECT_EQ(sublayers[0].flags, 0u);

  auto filters = f.engine.Filters();
  // Has to stop the test on a mismatch, because the loop below indexes the table by the position
  // of the filter.
  ASSERT_EQ(filters.size(), std::size(kRestrictedSet));
  // A set drops duplicates, so two filters sharing an id would make it smaller than the filter
  // list. Distinct ids matter because a later swap deletes the filters by id.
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

// The counts are sums of groups. The service permits give 4, a non-empty resolver list adds 4
// blocks, and each address family with a valid resolver adds 2 allows. The kill switch adds 23:
// loopback 4, TUN 4, DHCP 4, neighbour discovery 7 and the final block 4. One IPv4 resolver with
// the kill switch on gives 4 + 4 + 2 + 23 = 33.
TEST(Firewall, FilterCountsFollowTheFlagAndTheResolvers) {
  struct Case {
    const char* what;
    bool unrestricted;
    std::vector<const char*> dns;
    size_t count;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  };
  // Two IPv4 resolvers count like one, because they share the pair of allow filters. Two invalid
  // entries give 4 + 4 = 8: the list is not empty, so DNS is blocked, but no family has an address
  // to allow.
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
    // Each case needs its own fixture, since a second full set on the same firewall would be
    // refused.
    Fixture f;
    std::vector<IpAddr> dns;
    for (const char* d : c.dns) dns.push_back(*d ? Ip(d) : IpAddr());  // "" stands for an invalid address
    ASSERT_TRUE(f.firewall.EnableFirewall(kTunLuid, c.unrestricted, dns));
    auto filters = f.engine.Filters();
    EXPECT_EQ(filters.size(), c.count);
    // Looks a filter up by its exact display name among those copied into filters above.
    auto has = [&](const char* name) {
      for (const auto& lf : filters)
        if (lf.filter.display.name == name) return true;
      return false;
    };
    for (const char* name : c.present) EXPECT_TRUE(has(name)) << name;
    for (const char* name : c.absent) EXPECT_FALSE(has(name)) << name;
  }
}

// The list mixes a plain IPv4 address, an IPv6 one, an IPv4-mapped one and an invalid one. The
// filters must sort them by family, keep their order within it and leave the invalid entry out.
TEST(Firewall, AllowFiltersListEveryResolverOfTheirFamilyInOrder) {
  Fixture f;
  const IpAddr dns[] = {Ip("1.1.1.1"), Ip("2606:4700::1111"), Ip("::ffff:8.8.8.8"), IpAddr()};
  ASSERT_TRUE(f.firewall.EnableFirewall(kTunLuid, true, dns));
  std::map<std::string, std::string> by_name;
  // Keying by name is lossless here because the unrestricted set has no neighbour discovery
  // filters, whose names repeat across layers.
  for (const auto& lf : f.engine.Filters()) by_name[lf.filter.display.name] = Describe(lf.filter.conditions);
  // An IPv4-mapped resolver is an IPv4 resolver: its queries use the IPv4 layers.
  EXPECT_EQ(by_name["Allow DNS outbound (IPv4)"],
            std::string(kDns) + "; IP_REMOTE_ADDRESS=u32:0x01010101; IP_REMOTE_ADDRESS=u32:0x08080808");
  // The mapped address must not turn up here as a 16-byte value, and the invalid entry must not
  // add an all-zero one.
  EXPECT_EQ(by_name["Allow DNS inbound (IPv6)"], std::string(kDns) + "; IP_REMOTE_ADDRESS=a16:2606:4700::1111");
}

// The second call asks for something different, an unrestricted set without resolvers, which would
// hold 4 filters. If it had been applied in any part, the count of 33 or the first id would
// change.
TEST(Firewall, EnableTwiceFailsAndKeepsTheFirstSet) {
  Fixture f;
  const IpAddr dns[] = {Ip("10.211.73.2")};
  ASSERT_TRUE(f.firewall.EnableFirewall(kTunLuid, false, dns));
  auto before = f.engine.Filters();
  auto again = f.firewall.EnableFirewall(kTunLuid, true, {});
  ASSERT_FALSE(again);
  // Compared as the whole text: this refusal does not come from the system, so it carries no
  // source location in front.
  EXPECT_EQ(again.error().Text(), "The firewall has already been enabled");
  EXPECT_TRUE(f.firewall.Enabled());
  EXPECT_EQ(f.engine.OpenSessions(), 1u);
  ASSERT_EQ(f.engine.Filters().size(), before.size());
  // An equal id shows that the first filter was left alone and not deleted and added again.
  EXPECT_EQ(f.engine.Filters()[0].id, before[0].id);
}

// Disabling must work in any state, because the destructor calls it too. Closing the dynamic
// session is what removes the filters, the sublayer and the provider; the firewall deletes none of
// them one by one.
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

// Keys are generated for each session rather than fixed, so the provider and sublayer of a new
// session cannot collide with those of an earlier one.
TEST(Firewall, EveryEnableUsesFreshKeys) {
  Fixture f;
  ASSERT_TRUE(f.firewall.EnableFirewall(kTunLuid, true, {}));
  // Copied before the firewall goes off, as the engine's lists are empty afterwards. at() throws
  // on an empty list, where [] would be undefined.
  Guid provider = f.engine.Providers().at(0).key, sublayer = f.engine.Sublayers().at(0).key;
  f.firewall.DisableFirewall();
  ASSERT_TRUE(f.firewall.EnableFirewall(kTunLuid, true, {}));
  EXPECT_NE(f.engine.Providers().at(0).key, provider);
  EXPECT_NE(f.engine.Sublayers().at(0).key, sublayer);
  EXPECT_NE(provider, sublayer);
  EXPECT_FALSE(provider.IsZero());
}

// Each case breaks one step of a first enable, from opening the session to the commit. The
// firewall must report the step's own error, close the session if it got one, and be able to start
// again.
TEST(Firewall, FailedEnableLeavesNothingBehindAndALaterEnableSucceeds) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> inject;
    const char* file;  // where the error is located; null for errors that are not system errors
    // The code expected in the error chain. Values such as 0x8032000F do not fit a signed 32-bit
    // long as positive numbers, hence the casts in the table to the type in which codes are stored
    // and compared.
    long code;
  };
  // FailFilterAddAt counts from 1. In the 33-filter set 4 + 6 + 4 + 4 + 4 = 22 filters come before
  // neighbour discovery, so 23 is its first filter, and 33 is the last block. These numbers move
  // when a rule is added to the set.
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
    // rfind with position 0 can match only at the start, so this is a test for the prefix.
    EXPECT_EQ(text.rfind("Firewall error at ", 0), 0u) << text;
    // Errors from opening, beginning and committing are located in blocker.cpp; those raised while
    // the rules are built keep their place in rules.cpp, as runTransaction passes them on
    // unchanged.
    EXPECT_NE(text.find(c.file), std::string::npos) << text;
    EXPECT_TRUE(HasSysCode(r.error(), c.code)) << text;
    EXPECT_FALSE(f.firewall.Enabled());
    // Closing the session matters as well as aborting: the firewall has not stored the handle, so
    // nothing else could close it later.
    EXPECT_EQ(f.engine.OpenSessions(), 0u);
    EXPECT_TRUE(f.engine.Filters().empty());
    EXPECT_TRUE(f.engine.Providers().empty());
    EXPECT_TRUE(f.engine.Sublayers().empty());

    // The identity's error stays set until it is cleared, while the engine's injected failures are
    // used up by the call they broke. After this the second enable on the same fixture must give
    // the full 33 filters.
    f.identity.descriptor_error.reset();
    ASSERT_TRUE(f.firewall.EnableFirewall(kTunLuid, false, dns));
    EXPECT_EQ(f.engine.Filters().size(), 33u);
  }
}

// The transitional block with one server of each family.
const GoldenRow kBlock[] = {
    {"ALE_AUTH_CONNECT_V4", "Permit unrestricted outbound traffic for WireGuard service (IPv4)", 15, P, 8, kService},
    {"ALE_AUTH_RECV_ACCEPT_V4", "Permit unrestricted inbound traffic for WireGuard service (IPv4)", 15, P, 8, kService},
    {"ALE_AUTH_CONNECT_V6", "Permit unrestricted outbound traffic for WireGuard service (IPv6)", 15, P, 8, kService},
    {"ALE_AUTH_RECV_ACCEPT_V6", "Permit unrestricted inbound traffic for WireGuard service (IPv6)", 15, P, 8, kService},
    {"ALE_AUTH_CONNECT_V4", "Permit outbound on loopback (IPv4)", 13, P, 0, kLoop},
    {"ALE_AUTH_RECV_ACCEPT_V4", "Permit inbound on loopback (IPv4)", 13, P, 0, kLoop},
    {"ALE_AUTH_CONNECT_V6", "Permit outbound on loopback (IPv6)", 13, P, 0, kLoop},
    {"ALE_AUTH_RECV_ACCEPT_V6", "Permit inbound on loopback (IPv6)", 13, P, 0, kLoop},
    {"ALE_AUTH_CONNECT_V4", "Permit outbound traffic to the servers (IPv4)", 12, P, 0,
     "IP_REMOTE_ADDRESS=u32:0xC6336407; IP_REMOTE_ADDRESS=u32:0xC6336408"},
    {"ALE_AUTH_RECV_ACCEPT_V4", "Permit inbound traffic from the servers (IPv4)", 12, P, 0,
     "IP_REMOTE_ADDRESS=u32:0xC6336407; IP_REMOTE_ADDRESS=u32:0xC6336408"},
    {"ALE_AUTH_CONNECT_V6", "Permit outbound traffic to the servers (IPv6)", 12, P, 0, "IP_REMOTE_ADDRESS=a16:2001:db8::7"},
    {"ALE_AUTH_RECV_ACCEPT_V6", "Permit inbound traffic from the servers (IPv6)", 12, P, 0,
     "IP_REMOTE_ADDRESS=a16:2001:db8::7"},
};

// A plain IPv4 address, a mapped one, an IPv6 one and an invalid one. The first two share the IPv4
// filters, as 0xC6336407 and 0xC6336408 (198 = C6, 51 = 33, 100 = 64), the third gets the IPv6
// pair and the last adds nothing.
const IpAddr kServers[] = {Ip("198.51.100.7"), Ip("::ffff:198.51.100.8"), Ip("2001:db8::7"), IpAddr()};

// The names of the committed filters, in order.
std::vector<std::string> Names(const SimEngine& engine) {
  // A vector keeps the order and the repeated names, so two results are equal only if the filters
  // match one for one by name.
  std::vector<std::string> out;
  for (const auto& lf : engine.Filters()) out.push_back(lf.filter.display.name);
  return out;
}

// The block is checked in two parts: its own leading rows against kBlock, then the tail it shares
// with the full set against the rows of kRestrictedSet.
TEST(Firewall, BlockPermitsTheServiceLoopbackTheServersAndTheLinkNeeds) {
  Fixture f;
  ASSERT_TRUE(f.firewall.BlockFirewall(kServers));
  EXPECT_TRUE(f.firewall.Blocking());
  auto filters = f.engine.Filters();
  // After the rows above come DHCP, neighbour discovery and the block, as in
  // the full set.
  ASSERT_EQ(filters.size(), std::size(kBlock) + 15);
  for (size_t i = 0; i < std::size(kBlock); ++i) {
    SCOPED_TRACE(kBlock[i].name);
    EXPECT_EQ(KeyName(filters[i].filter.layer), kBlock[i].layer);
    EXPECT_EQ(filters[i].filter.display.name, kBlock[i].name);
    EXPECT_EQ(filters[i].filter.weight, kBlock[i].weight);
    EXPECT_EQ(filters[i].filter.action, kBlock[i].action);
    EXPECT_EQ(filters[i].filter.flags, kBlock[i].flags);
    EXPECT_EQ(Describe(filters[i].filter.conditions), kBlock[i].conditions);
  }
  // Row 18 is the first DHCP row of the full set, after 4 service, 6 DNS, 4 loopback and 4 TUN
  // rows. The tail is 4 DHCP, 7 neighbour discovery and 4 block rows, so i runs from 12 to 26
  // while j runs from 18 to 32.
  for (size_t i = std::size(kBlock), j = 18; i < filters.size(); ++i, ++j) {
    EXPECT_EQ(filters[i].filter.display.name, kRestrictedSet[j].name);
    EXPECT_EQ(Describe(filters[i].filter.conditions), kRestrictedSet[j].conditions);
  }
  for (const auto& lf : filters) {
    EXPECT_NE(lf.filter.display.name.find("TUN"), 0u);
    EXPECT_EQ(lf.filter.display.name.find("DNS"), std::string::npos) << "only the block stops DNS";
  }

  // Without servers the server permits are left out entirely. A permit with no address condition
  // would match all remote addresses and undo the block.
  Fixture none;
  ASSERT_TRUE(none.firewall.BlockFirewall({}));
  for (const auto& name : Names(none.engine)) EXPECT_EQ(name.find("servers"), std::string::npos) << name;
}

// An engine that notes the committed filters after every call the firewall makes.
class Watched final : public Api {
 public:
  explicit Watched(SimEngine& engine) : e_(engine) {}
  // One entry for each noted call, in order: the name of the call and the names of the filters
  // committed once it had returned.
  std::vector<std::pair<std::string, std::vector<std::string>>> seen;

  Result<EngineHandle> EngineOpen(const Session& s) override { return note("open", e_.EngineOpen(s)); }
  Result<void> EngineClose(EngineHandle h) override { return note("close", e_.EngineClose(h)); }
  Result<void> TransactionBegin(EngineHandle h) override { return note("begin", e_.TransactionBegin(h)); }
  Result<void> TransactionCommit(EngineHandle h) override { return note("commit", e_.TransactionCommit(h)); }
  Result<void> TransactionAbort(EngineHandle h) override { return note("abort", e_.TransactionAbort(h)); }
  Result<void> ProviderAdd(EngineHandle h, const Provider& p) override { return note("provider", e_.ProviderAdd(h, p)); }
  Result<void> SubLayerAdd(EngineHandle h, const Sublayer& s) override { return note("sublayer", e_.SubLayerAdd(h, s)); }
  Result<uint64_t> FilterAdd(EngineHandle h, const Filter& f) override { return note("add", e_.FilterAdd(h, f)); }
  Result<void> FilterDeleteById(EngineHandle h, uint64_t id) override {
    return note("delete", e_.FilterDeleteById(h, id));
  }
  // Passed on without a note, so this call does not appear in seen. It takes no engine handle and
  // only looks up a file's id.
  Result<std::vector<uint8_t>> GetAppIdFromFileName(const std::string& p) override {
    return e_.GetAppIdFromFileName(p);
  }

 private:
  template <class R>
  R note(const char* call, R r) {
    // The engine call is an argument of note, so it has already run when the names are read here.
    // The entry for "commit" therefore shows the new filters, and the one for "begin" the old.
    seen.emplace_back(call, Names(e_));
    return r;
  }
  SimEngine& e_;
};

// Runs a chain of swaps on one firewall, each starting from what the last one left, and inspects
// the committed filters after every noted call. Checking the result alone would miss a gap in the
// middle of a swap.
TEST(Firewall, EverySwapHoldsTheMachineConfinedAtEveryStep) {
  SimEngine engine;
  Watched watched(engine);
  SimIdentity identity;
  Firewall firewall(watched, identity);
  const IpAddr dns[] = {Ip("10.211.73.2")};
  // A single IPv4 server on purpose. The steps compare names and not addresses, so the two blocks
  // must differ in their names: kServers gives 27 filters, this list 25, without the IPv6 server
  // pair.
  const IpAddr other[] = {Ip("203.0.113.9")};
  ASSERT_TRUE(firewall.EnableFirewall(kTunLuid, false, dns));
  const auto set = Names(engine);
  // Remembered to prove that the swaps keep the session's base objects and do not register new
  // ones.
  const Guid provider = engine.Providers().at(0).key;

  struct Step {
    const char* what;
    std::function<Result<void>()> run;
    bool blocking;
  };
  const Step steps[] = {
      {"the set gives way to the block", [&] { return firewall.BlockFirewall(kServers); }, true},
      {"the block takes other servers", [&] { return firewall.BlockFirewall(other); }, true},
      {"the new tunnel's set replaces the block", [&] { return firewall.EnableFirewall(kTunLuid, false, dns); }, false},
      {"and gives way again", [&] { return firewall.BlockFirewall(kServers); }, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const auto before = Names(engine);
    // Drops the calls of the step before, so that the checks below see this swap alone.
    watched.seen.clear();
    ASSERT_TRUE(step.run());
    EXPECT_EQ(firewall.Blocking(), step.blocking);
    const auto after = Names(engine);
    EXPECT_NE(after, before);
    // Putting the full set back must give exactly the names of the first enable, and a block must
    // differ from them.
    EXPECT_EQ(after == set, !step.blocking);
    bool deleting = false;
    for (const auto& [call, names] : watched.seen) {
      SCOPED_TRACE(call);
      // At every call the committed filters are all of the old ones or all
      // of the new ones, never a mixture or nothing.
      EXPECT_TRUE(names == before || names == after);
      // Both sets contain this filter, so its presence after every call means the catch-all is in
      // force throughout the swap.
      EXPECT_NE(std::find(names.begin(), names.end(), "Block all outbound (IPv4)"), names.end());
      if (call == "delete") deleting = true;
      // Once a delete has been seen the flag stays true, so an add anywhere later in the swap
      // fails here.
      EXPECT_FALSE(deleting && call == "add") << "every new filter is added before an old one goes";
      EXPECT_NE(call, "open") << "the swap stays in the session";
    }
    // Guards the ordering check above, which would pass without testing anything if the swap
    // deleted nothing.
    EXPECT_TRUE(deleting);
    EXPECT_EQ(engine.OpenSessions(), 1u);
    EXPECT_EQ(engine.Providers().at(0).key, provider);
  }

  // Without the kill switch the new set is the unrestricted one.
  ASSERT_TRUE(firewall.EnableFirewall(kTunLuid, true, dns));
  EXPECT_EQ(engine.Filters().size(), 10u);
  EXPECT_FALSE(firewall.Blocking());
  firewall.DisableFirewall();
  EXPECT_EQ(engine.OpenSessions(), 0u);
  EXPECT_TRUE(engine.Filters().empty());

  // Off, the block opens a session of its own.
  ASSERT_TRUE(firewall.BlockFirewall(kServers));
  EXPECT_EQ(engine.OpenSessions(), 1u);
  EXPECT_TRUE(firewall.Blocking());
}

// The counterpart of the failed first enable: here the session must stay open and the old filters
// must stay in force. Each failure is tried in both directions, set to block and block to set.
TEST(Firewall, AFailedSwapLeavesWhatWasInstalled) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> inject;
  };
  // The failing add is counted from the injection, not from the first install. The 14th filter is
  // the last loopback permit in the full set (4 + 6 + 4) and the second DHCP permit in the block
  // (12 + 2), so both swaps fail with some new filters already added.
  const Case cases[] = {
      {"transaction cannot begin", [](Fixture& f) { f.engine.FailNext(SimEngine::Call::kTransactionBegin, 5); }},
      {"a new filter fails", [](Fixture& f) { f.engine.FailFilterAddAt(14, 8); }},
      {"an old filter cannot go", [](Fixture& f) { f.engine.FailNext(SimEngine::Call::kFilterDeleteById, 5); }},
      {"commit fails", [](Fixture& f) { f.engine.FailNext(SimEngine::Call::kTransactionCommit, 0x8032000F); }},
      {"no application id", [](Fixture& f) { f.engine.FailNext(SimEngine::Call::kGetAppId, kErrorFileNotFound); }},
  };
  const IpAddr dns[] = {Ip("10.211.73.2")};
  for (const Case& c : cases) {
    for (bool from_block : {false, true}) {
      SCOPED_TRACE(Sprintf("%s, swapping the %s", c.what, from_block ? "block for the set" : "set for the block"));
      Fixture f;
      ASSERT_TRUE(from_block ? f.firewall.BlockFirewall(kServers) : f.firewall.EnableFirewall(kTunLuid, false, dns));
      auto before = f.engine.Filters();
      // Injected after the first install, which has to succeed for there to be something to lose.
      c.inject(f);
      auto r = from_block ? f.firewall.EnableFirewall(kTunLuid, false, dns) : f.firewall.BlockFirewall(kServers);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text().rfind("Firewall error at ", 0), 0u) << r.error().Text();
      // The flag must still describe the old set. Had it changed, the retry below could be refused
      // as already enabled, or a later enable wrongly accepted.
      EXPECT_EQ(f.firewall.Blocking(), from_block);
      auto after = f.engine.Filters();
      ASSERT_EQ(after.size(), before.size());
      // Equal ids prove these are the old filters themselves, and not new ones with the same
      // names.
      for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].id, before[i].id);
      EXPECT_EQ(f.engine.OpenSessions(), 1u);

      // The firewall still knows what it installed: the next swap replaces it whole.
      ASSERT_TRUE(from_block ? f.firewall.EnableFirewall(kTunLuid, false, dns) : f.firewall.BlockFirewall(kServers));
      // The totals are 33 for the set and 12 + 15 = 27 for the block. A larger number would mean
      // that filters of the old set were forgotten and left behind.
      EXPECT_EQ(f.engine.Filters().size(), from_block ? 33u : std::size(kBlock) + 15);
    }
  }
}

// Calls the rule directly, since the firewall passes the fixed pair 15 and 14. With equal or
// reversed weights the block on port 53 could win over the permit for the listed resolvers.
TEST(Firewall, AllowWeightMustExceedDenyWeight) {
  SimEngine engine;
  auto h = engine.EngineOpen(Session{{"t", ""}, kSessionFlagDynamic, 0});
  ASSERT_TRUE(h);
  auto base = registerBaseObjects(engine, *h);
  ASSERT_TRUE(base);
  // The list for collecting filter ids is left out, as nothing here is swapped later.
  RuleContext ctx{engine, *h, *base};
  const IpAddr dns[] = {Ip("10.211.73.2")};
  // One reversed pair and one equal pair: the allow weight has to be strictly greater.
  for (auto [allow, deny] : {std::pair{14, 15}, std::pair{15, 15}}) {
    auto r = blockDNS(ctx, dns, static_cast<uint8_t>(allow), static_cast<uint8_t>(deny));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "The allow weight must be greater than the deny weight");
  }
  // The weights are checked before the first add, so a refused call leaves no half of the rule
  // behind.
  EXPECT_TRUE(engine.Filters().empty());
}

TEST(WrapErr, LocatesSystemErrorsOnceAndPassesOthers) {
  Error sys = SysError(5);
  // Holds the number of the line directly below, where WrapErr picks up its caller's location. The
  // two lines must stay next to each other, with nothing inserted between them.
  const int line = __LINE__ + 1;
  Error wrapped = WrapErr(sys);
  EXPECT_EQ(wrapped.Text(), std::string("Firewall error at ") + __FILE__ + ":" + std::to_string(line) + ": " + sys.Text());
  EXPECT_TRUE(HasSysCode(wrapped, 5));
  // The original error stays reachable as the cause, which is how a code can still be found after
  // wrapping.
  EXPECT_EQ(wrapped.Cause()->Text(), sys.Text());
  // Already located: the inner place stays the one reported.
  EXPECT_EQ(WrapErr(wrapped).Text(), wrapped.Text());
  // An error without a system code gets no location, which keeps messages meant to be read as they
  // are, such as the refusal of a second enable.
  EXPECT_EQ(WrapErr(Error("plain")).Text(), "plain");
  EXPECT_EQ(WrapErr(sys, std::source_location()).Text(), "Firewall error at unknown location: " + sys.Text());
}

// The model refuses what the real engine refuses, so that a broken filter
// table fails here rather than on a user's machine.
TEST(SimEngine, ValidatesKeysTypesAndTransactions) {
  SimEngine engine;
  auto h = engine.EngineOpen(Session{{"t", ""}, kSessionFlagDynamic, 0});
  ASSERT_TRUE(h);
  // Turns any result into one number to compare: 0 for success, the system code of a failure, or
  // -1 for an error without one, so an error of the wrong kind cannot pass as success.
  auto code = [](const auto& r) { return r ? 0 : FindSysCode(r.error()).value_or(-1); };
  Provider provider{Guid::Parse("11111111-0000-0000-0000-000000000001"), {"p", ""}};
  Sublayer sublayer{Guid::Parse("11111111-0000-0000-0000-000000000002"), {"s", ""}, 0, provider.key, 1};
  // The sublayer refers to a provider that has not been added yet. This is why base objects must
  // be registered provider first.
  EXPECT_EQ(code(engine.SubLayerAdd(*h, sublayer)), static_cast<long>(kFwpProviderNotFound));
  ASSERT_TRUE(engine.TransactionBegin(*h));
  // Transactions do not nest; the refused begin leaves the open one usable for the calls that
  // follow.
  EXPECT_EQ(code(engine.TransactionBegin(*h)), static_cast<long>(kFwpTxnInProgress));
  ASSERT_TRUE(engine.ProviderAdd(*h, provider));
  // The first add is not committed yet, but it already counts against a second one with the same
  // key.
  EXPECT_EQ(code(engine.ProviderAdd(*h, provider)), static_cast<long>(kFwpAlreadyExists));
  ASSERT_TRUE(engine.SubLayerAdd(*h, sublayer));

  // A filter the engine accepts. Each case below copies it and spoils one thing, so the code that
  // comes back belongs to that one check.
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
  // The type a condition must have depends on the field and, for addresses, on the layer: 32 bits
  // on IPv4 layers, 16 bytes on IPv6 ones. Changing only the layer of the good filter is therefore
  // enough for a mismatch. Ports are 16 bits wide, so 53 as a 32-bit value is refused.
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
  // Accepted after eight refusals in the same transaction, which shows that a refused filter
  // neither ends the transaction nor spoils it.
  auto id = engine.FilterAdd(*h, good);
  ASSERT_TRUE(id);
  EXPECT_TRUE(engine.Filters().empty()) << "nothing is visible before the commit";
  ASSERT_TRUE(engine.TransactionCommit(*h));
  // Exactly one: none of the refused filters was kept.
  EXPECT_EQ(engine.Filters().size(), 1u);

  // A deletion, like an add, takes effect at the commit and not at all on abort.
  for (bool commit : {false, true}) {
    // The abort pass comes first because the filter must survive it to be there for the commit
    // pass.
    ASSERT_TRUE(engine.TransactionBegin(*h));
    ASSERT_TRUE(engine.FilterDeleteById(*h, *id));
    // Inside the transaction the filter already counts as gone, so a second delete finds nothing,
    // although the next line still sees it among the committed filters.
    EXPECT_EQ(code(engine.FilterDeleteById(*h, *id)), static_cast<long>(kFwpFilterNotFound));
    EXPECT_EQ(engine.Filters().size(), 1u);
    ASSERT_TRUE(commit ? engine.TransactionCommit(*h) : engine.TransactionAbort(*h));
    EXPECT_EQ(engine.Filters().size(), commit ? 0u : 1u);
  }
  // The id stays unknown once the deletion is committed, here in a call outside a transaction.
  EXPECT_EQ(code(engine.FilterDeleteById(*h, *id)), static_cast<long>(kFwpFilterNotFound));
  // Puts a filter back, so that closing the session below has one to remove.
  ASSERT_TRUE(engine.TransactionBegin(*h));
  ASSERT_TRUE(engine.FilterAdd(*h, good));
  ASSERT_TRUE(engine.TransactionCommit(*h));

  // A second session sees the committed objects; closing the first, dynamic
  // one takes them away.
  auto h2 = engine.EngineOpen(Session{{"t2", ""}, kSessionFlagDynamic, 0});
  ASSERT_TRUE(h2);
  // Keys are shared across sessions: the second one cannot add a provider that the first has
  // committed.
  EXPECT_EQ(code(engine.ProviderAdd(*h2, provider)), static_cast<long>(kFwpAlreadyExists));
  ASSERT_TRUE(engine.EngineClose(*h));
  EXPECT_TRUE(engine.Filters().empty());
  EXPECT_TRUE(engine.Providers().empty());
  // The handle is dead after the close; using it again is an error and not a silent success.
  EXPECT_EQ(code(engine.EngineClose(*h)), static_cast<long>(kErrorInvalidHandle));
  // The second session is still open but has begun no transaction, so there is nothing to commit.
  // The first session's earlier transactions do not count for it.
  EXPECT_EQ(code(engine.TransactionCommit(*h2)), static_cast<long>(kFwpNoTxnInProgress));
}

}  // namespace
}  // namespace orlix::wfp
