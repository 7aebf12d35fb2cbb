/*
 * Checks the adapter setup and the choice of the physical interface against SimNetwork, a model of
 * the system's network tables. The tests inject failures into the model, call the real functions
 * and then read back addresses, routes, rows, DNS and log lines. Time comes from SleepAdvances,
 * where a sleep just moves the clock, so the retry loops finish at once and their durations can be
 * compared exactly. The tables of cases build a new network for each case, so no injected failure
 * carries over to the next.
 */
#include "service/tunnel/adapter.h"

#include <gtest/gtest.h>

#include <mutex>

#include "common/log.h"
#include "common/testing/fake_clock.h"
#include "service/tunnel/default_interface.h"
#include "service/tunnel/netif_sim.h"

namespace orlix::tunnel {
namespace {

using namespace std::chrono_literals;
using Op = SimNetwork::Op;

constexpr InterfaceId kTun{0x0083000000000011};
constexpr InterfaceId kEthernet{0x0006000000000001};
constexpr InterfaceId kWifi{0x0047000000000002};

net::IpAddr Ip(const char* s) { return *net::IpAddr::Parse(s); }
net::Prefix Net(const char* s) { return *net::Prefix::Parse(s); }

// New addresses start out tentative here, so a test can tell an address that was kept from one
// that was deleted and added again. The metric of 5 is lower than those the tests give physical
// interfaces, so the tunnel would win a comparison that did not exclude it.
SimNetwork::InterfaceSetup Tun() {
  SimNetwork::InterfaceSetup s;
  s.id = kTun;
  s.alias = "ORLIX";
  s.adapter_name = kAdapterName;
  s.metric_v4 = s.metric_v6 = 5;
  s.new_address_dad = kDadTentative;
  return s;
}

// Sets just the IPv4 metric, the one DefaultInterface adds to the route's metric.
SimNetwork::InterfaceSetup Physical(InterfaceId id, const char* alias, uint32_t metric) {
  SimNetwork::InterfaceSetup s;
  s.id = id;
  s.alias = alias;
  s.metric_v4 = metric;
  return s;
}

// A fake clock whose sleeps move time on at once, so that retry loops run
// straight through and the time they took is exact.
class SleepAdvances final : public Clock {
 public:
  SysTime Now() override { return fake_.Now(); }
  // Returns without blocking and ignores the stop token; true is the result for each sleep.
  bool Sleep(std::chrono::nanoseconds d, std::stop_token = {}) override {
    fake_.Advance(d);
    return true;
  }
  // Timers go to the same fake clock that Sleep advances, so both share one time line.
  std::shared_ptr<Timer> After(std::chrono::nanoseconds d, std::function<void()> fn) override {
    return fake_.After(d, std::move(fn));
  }
  std::chrono::milliseconds Elapsed() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(fake_.Now() - start_);
  }

 private:
  FakeClock fake_;
  // Initialized from fake_, so it must stay declared after it.
  SysTime start_ = fake_.Now();
};

// Collects log lines for as long as it lives. The sink holds a pointer to this object, so the
// destructor has to take the sink away before the members go. There is one sink at a time: a
// second capture replaces the first, and the end of either one clears it.
struct LogCapture {
  std::vector<std::string> lines;
  std::mutex mu;
  LogCapture() {
    log::SetSink([this](std::string_view l) {
      std::lock_guard lock(mu);
      // Drops one trailing newline, if there is one, so that stored lines hold just the text.
      lines.emplace_back(l.substr(0, l.size() - (l.ends_with('\n') ? 1 : 0)));
    });
  }
  ~LogCapture() { log::SetSink({}); }
  bool Has(std::string_view needle) {
    std::lock_guard lock(mu);
    for (const auto& l : lines)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }
};

// Each failed try costs one 100 ms sleep, so the elapsed time counts the tries that failed.
TEST(Adapter, WaitPollsUntilTheAdapterAndItsIpv4RowAreThere) {
  struct Case {
    const char* what;
    bool exists;
    int missing_lookups;   // lookups of the adapter that fail first
    int unreadable_rows;   // IPv4 row reads that fail after that
    bool ok;
    std::chrono::milliseconds elapsed;
  };
  // Twelve hidden lookups take 1200 ms; three hidden lookups and four unreadable rows take seven
  // sleeps, 700 ms. With 50 failures the try at 5000 ms is the first to succeed, and it still
  // counts because the deadline is tested after the lookup. The adapter that stays away gives up
  // at that same moment.
  const Case cases[] = {
      {"already there", true, 0, 0, true, 0ms},
      {"appears late", true, 12, 0, true, 1200ms},
      {"row readable late", true, 3, 4, true, 700ms},
      {"appears just in time", true, 50, 0, true, 5000ms},
      {"never appears", false, 0, 0, false, 5000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimNetwork net;
    SleepAdvances clock;
    auto tun = Tun();
    tun.hidden_lookups = c.missing_lookups;
    if (c.exists) net.AddInterface(tun);
    // Skipped for a count of zero, where no failure is to be injected.
    if (c.unreadable_rows) net.FailNext(Op::kGetIpInterface, kErrorNotFound, c.unreadable_rows);
    auto r = WaitForAdapter(net, clock);
    // Checked before the result, so a case that ends wrongly still shows how long it took.
    EXPECT_EQ(clock.Elapsed(), c.elapsed);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(*r, kTun);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), "TUN adapter did not appear");
    }
  }
}

// One clean round, compared with the full expected state of the adapter.
TEST(Adapter, ConfigureSetsAddressesRoutesRowsAndDns) {
  SimNetwork net;
  SleepAdvances clock;
  net.AddInterface(Tun());
  ASSERT_TRUE(net.AddAddress(kTun, Net("169.254.10.20/16")));  // an autoconfigured leftover
  ASSERT_TRUE(ConfigureAdapter(net, clock, kTun));

  std::vector<net::Prefix> addresses;
  for (const auto& a : net.AddressesOf(kTun)) addresses.push_back(a.address);
  EXPECT_EQ(addresses, (std::vector<net::Prefix>{Net("10.211.73.1/30"), Net("fd73:7e5f:4e58::1/126")}));
  std::vector<std::string> routes;
  for (const auto& r : net.RoutesOf(kTun))
    routes.push_back(r.destination.String() + " via " + r.next_hop.String() + " metric " + std::to_string(r.metric));
  EXPECT_EQ(routes, (std::vector<std::string>{"0.0.0.0/1 via 0.0.0.0 metric 0", "128.0.0.0/1 via 0.0.0.0 metric 0",
                                              "::/1 via :: metric 0", "8000::/1 via :: metric 0"}));
  for (net::Family f : {net::Family::kV4, net::Family::kV6}) {
    auto row = net.Row(f, kTun);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->metric, 0u);
    EXPECT_EQ(row->mtu, 1500u);
  }
  EXPECT_EQ(net.DnsServers(net::Family::kV4, kTun), std::vector<net::IpAddr>{Ip("10.211.73.2")});
  EXPECT_TRUE(net.DnsDomains(net::Family::kV4, kTun).empty());
  // DNS is set for IPv4 alone, so the IPv6 list stays empty.
  EXPECT_TRUE(net.DnsServers(net::Family::kV6, kTun).empty());
}

// Covers both ways a route can count as done without a plain on-link add: through the fallback
// next hop, and by being there already.
TEST(Adapter, RoutesFallBackToTheNextHopAndAcceptExistingOnes) {
  LogCapture log;
  SimNetwork net;
  SleepAdvances clock;
  net.AddInterface(Tun());
  // Left over from a crashed run.
  ASSERT_TRUE(net.AddRoute(Route{kTun, Net("128.0.0.0/1"), Ip("0.0.0.0"), 0}));
  net.FailRouteAdd(Net("0.0.0.0/1"), Ip("0.0.0.0"), kErrorInvalidParameter);
  net.FailRouteAdd(Net("::/1"), Ip("::"), kErrorInvalidParameter);
  ASSERT_TRUE(ConfigureAdapter(net, clock, kTun));
  std::vector<std::string> routes;
  for (const auto& r : net.RoutesOf(kTun)) routes.push_back(r.destination.String() + " via " + r.next_hop.String());
  EXPECT_EQ(routes, (std::vector<std::string>{"128.0.0.0/1 via 0.0.0.0", "0.0.0.0/1 via 10.211.73.2",
                                              "::/1 via fd73:7e5f:4e58::2", "8000::/1 via ::"}));
  EXPECT_TRUE(log.Has("route 0.0.0.0/1 on-link: The parameter is incorrect, trying via 10.211.73.2"));
  EXPECT_TRUE(log.Has("route ::/1 on-link: The parameter is incorrect, trying via fd73:7e5f:4e58::2"));
}

// Each failed round costs 300 ms, and the error of the last round is the one reported.
TEST(Adapter, ConfigureRetriesUntilTenSecondsThenReportsTheLastError) {
  struct Case {
    const char* what;
    std::function<void(SimNetwork&)> inject;
    const char* error;  // null: succeeds
    std::chrono::milliseconds elapsed;
  };
  // Three failed rounds mean three sleeps, 900 ms. A lasting failure ends at 10200 ms: after 33
  // sleeps the clock shows 9900 ms, below the 10 s limit, so one more sleep and round follow. That
  // makes 35 rounds, which a count of 1000 outlasts.
  const Case cases[] = {
      {"a route refused for three rounds",
       [](SimNetwork& n) {
         // Both next hops must be refused; with one of them open the first round would succeed.
         n.FailRouteAdd(Net("128.0.0.0/1"), Ip("0.0.0.0"), kErrorNotFound, 3);
         n.FailRouteAdd(Net("128.0.0.0/1"), Ip("10.211.73.2"), kErrorNotFound, 3);
       },
       nullptr, 900ms},
      {"a route refused for good",
       [](SimNetwork& n) {
         n.FailRouteAdd(Net("0.0.0.0/1"), Ip("0.0.0.0"), kErrorInvalidParameter, 1000);
         // A different code from the on-link refusal, so the expected text proves that both errors
         // are reported in order.
         n.FailRouteAdd(Net("0.0.0.0/1"), Ip("10.211.73.2"), 5, 1000);
       },
       "routes: 0.0.0.0/1: The parameter is incorrect; via 10.211.73.2: Access is denied", 10200ms},
      {"the address refused for good", [](SimNetwork& n) { n.FailNext(Op::kAddAddress, 5, 1000); },
       "address: Access is denied", 10200ms},
      {"DNS refused once", [](SimNetwork& n) { n.FailNext(Op::kSetDns, 5, 1); }, nullptr, 300ms},
      {"DNS refused for good", [](SimNetwork& n) { n.FailNext(Op::kSetDns, 5, 1000); }, "dns: Access is denied",
       10200ms},
      {"IPv6 and interface rows refused: never fatal",
       [](SimNetwork& n) {
         // Both next hops of an IPv6 route and the row writes fail here, yet the first round
         // succeeds, so no time passes.
         n.FailRouteAdd(Net("8000::/1"), Ip("::"), 5, 1000);
         n.FailRouteAdd(Net("8000::/1"), Ip("fd73:7e5f:4e58::2"), 5, 1000);
         n.FailNext(Op::kSetIpInterface, 5, 1000);
       },
       nullptr, 0ms},
  };
  // Keeps the many fallback lines of these cases out of the test output.
  LogCapture quiet;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimNetwork net;
    SleepAdvances clock;
    net.AddInterface(Tun());
    c.inject(net);
    auto r = ConfigureAdapter(net, clock, kTun);
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << r.error().Text();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.error);
    }
    EXPECT_EQ(clock.Elapsed(), c.elapsed);
  }
}

// Without IPv6 the address, routes and row of that family are passed over, and the two IPv4 halves
// are what remains.
TEST(Adapter, AnAdapterWithoutIpv6StillConfigures) {
  LogCapture quiet;
  SimNetwork net;
  SleepAdvances clock;
  auto setup = Tun();
  setup.has_v6 = false;
  net.AddInterface(setup);
  ASSERT_TRUE(ConfigureAdapter(net, clock, kTun));
  EXPECT_EQ(net.RoutesOf(kTun).size(), 2u);
}

// A second setup must leave the address alone, as adding it afresh would restart duplicate address
// detection.
TEST(Adapter, RepeatedConfigurationKeepsTheAddressItAlreadyHas) {
  SimNetwork net;
  SleepAdvances clock;
  net.AddInterface(Tun());
  ASSERT_TRUE(ConfigureAdapter(net, clock, kTun));
  // Stands for detection having finished. Had the second setup added the address anew, it would be
  // tentative again and the check below would fail.
  net.SetDadState(kTun, Ip("10.211.73.1"), kDadPreferred);
  ASSERT_TRUE(ConfigureAdapter(net, clock, kTun));
  EXPECT_EQ(net.Calls(Op::kAddAddress), 2);  // one per family, the first time only
  EXPECT_EQ(net.AddressesOf(kTun).at(0).dad_state, kDadPreferred);
  // Still four: the second round met its own routes and took them as done.
  EXPECT_EQ(net.RoutesOf(kTun).size(), 4u);
}

// Clearing must remove the tunnel's settings without touching other interfaces, and must cope with
// having nothing to do.
TEST(Adapter, ClearUndoesEverythingAndNeverFails) {
  SimNetwork net;
  SleepAdvances clock;
  net.AddInterface(Tun());
  net.AddInterface(Physical(kEthernet, "Ethernet", 25));
  ASSERT_TRUE(net.AddRoute(Route{kEthernet, Net("0.0.0.0/0"), Ip("192.168.1.1"), 0}));
  ASSERT_TRUE(ConfigureAdapter(net, clock, kTun));
  ClearAdapter(net, kTun);
  EXPECT_TRUE(net.RoutesOf(kTun).empty());
  EXPECT_TRUE(net.AddressesOf(kTun).empty());
  EXPECT_TRUE(net.DnsServers(net::Family::kV4, kTun).empty());
  // The physical default route has to survive, or the machine would be offline once the tunnel is
  // gone.
  EXPECT_EQ(net.RoutesOf(kEthernet).size(), 1u);
  ClearAdapter(net, kTun);              // again: nothing left to remove
  ClearAdapter(net, InterfaceId{0x1234567890});  // an adapter that is gone
}

// The first part checks the full set of lines, the second what is logged when single lookups fail.
TEST(Adapter, StateLogShowsTheAdapterAndSubnetClashes) {
  SimNetwork net;
  SleepAdvances clock;
  net.AddInterface(Tun());
  net.AddInterface(Physical(kEthernet, "Ethernet", 25));
  ASSERT_TRUE(net.AddAddress(kEthernet, Net("10.211.73.1/24")));
  ASSERT_TRUE(net.AddAddress(kEthernet, Net("10.211.74.1/24")));
  ASSERT_TRUE(ConfigureAdapter(net, clock, kTun));
  {
    LogCapture log;
    LogAdapterState(net, kTun);
    for (const char* line : {"tun state: oper=1 admin=1 media=1 alias=\"ORLIX\"", "tun addr: 10.211.73.1 dad=1",
                             "tun addr: fd73:7e5f:4e58::1 dad=1", "tun route: 0.0.0.0/1 via 0.0.0.0",
                             "tun route: 8000::/1 via ::", "subnet clash: 10.211.73.1 on \"Ethernet\""})
      EXPECT_TRUE(log.Has(line)) << line;
    EXPECT_FALSE(log.Has("10.211.74.1"));
  }
  // Created after the first capture's block has ended, because that capture's destructor clears
  // the sink.
  LogCapture log;
  // Each failure hits one call: the interface record is replaced by its error text, and the clash
  // line is still written, with an empty name.
  net.FailNext(Op::kInterface, kErrorNotFound);
  net.FailNext(Op::kAlias, kErrorNotFound);
  LogAdapterState(net, kTun);
  EXPECT_TRUE(log.Has("tun state: Element not found"));
  EXPECT_TRUE(log.Has("subnet clash: 10.211.73.1 on \"\""));
}

// The winner has the smallest sum of route metric and interface metric. In the tie both sums are
// 30, 20+10 and 10+20. The tunnel's sum of 5 would beat Wi-Fi's 70 if it were not excluded, and a
// disconnected Wi-Fi loses with 20 against Ethernet's 100.
TEST(DefaultInterface, CheapestConnectedDefaultRouteWins) {
  struct R {
    InterfaceId id;
    const char* dest;
    uint32_t metric;
  };
  struct Case {
    const char* what;
    std::vector<R> routes;
    bool wifi_connected;
    const char* want;  // alias, or null for the error
  };
  // Interface metrics: Ethernet 10, Wi-Fi 20, TUN 5.
  const Case cases[] = {
      {"sums 25 and 35", {{kWifi, "0.0.0.0/0", 5}, {kEthernet, "0.0.0.0/0", 25}}, true, "Wi-Fi"},
      {"sums 35 and 25", {{kWifi, "0.0.0.0/0", 15}, {kEthernet, "0.0.0.0/0", 15}}, true, "Ethernet"},
      {"a tie goes to the first", {{kEthernet, "0.0.0.0/0", 20}, {kWifi, "0.0.0.0/0", 10}}, true, "Ethernet"},
      {"the tunnel never counts", {{kTun, "0.0.0.0/0", 0}, {kWifi, "0.0.0.0/0", 50}}, true, "Wi-Fi"},
      {"a disconnected interface does not count", {{kWifi, "0.0.0.0/0", 0}, {kEthernet, "0.0.0.0/0", 90}}, false,
       "Ethernet"},
      {"only default routes count", {{kWifi, "0.0.0.0/1", 0}, {kEthernet, "0.0.0.0/0", 90}}, true, "Ethernet"},
      {"nothing left", {{kTun, "0.0.0.0/0", 0}, {kWifi, "0.0.0.0/0", 0}}, false, nullptr},
      {"no routes", {}, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimNetwork net;
    net.AddInterface(Tun());
    net.AddInterface(Physical(kEthernet, "Ethernet", 10));
    net.AddInterface(Physical(kWifi, "Wi-Fi", 20));
    net.SetConnected(kWifi, c.wifi_connected);
    for (const R& r : c.routes) {
      // Routes are added in the order of the case, which decides the tie.
      ASSERT_TRUE(net.AddRoute(Route{r.id, Net(r.dest), Ip("192.168.0.1"), r.metric}));
    }
    auto got = DefaultInterface(net, kTun);
    if (c.want == nullptr) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), "no internet connection (no default route)");
    } else {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->name, c.want);
      EXPECT_EQ(got->id, std::string(c.want) == "Wi-Fi" ? kWifi : kEthernet);
    }
  }
}

// A failed read of the route table must come back with its own code, not as the message for a
// missing default route.
TEST(DefaultInterface, ReadFailuresAreReturned) {
  SimNetwork net;
  net.FailNext(Op::kRoutes, 5);
  auto got = DefaultInterface(net, kTun);
  ASSERT_FALSE(got);
  EXPECT_TRUE(HasSysCode(got.error(), 5));
}

}  // namespace
}  // namespace orlix::tunnel
