// The manager in TUN mode on the simulated network and filter engine, with
// the real engine behind the simulated TUN device.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "common/format.h"
#include "common/log.h"
#include "common/net/resolver.h"
#include "common/testing/fake_clock.h"
#include "service/tunnel/adapter.h"
#include "service/tunnel/manager.h"
#include "service/tunnel/netif_sim.h"
#include "service/tunnel/tunnel_embedded_engine.h"
#include "service/tunnel/tunnel_filters.h"
#include "service/tunnel/tunnel_netif_network.h"
#include "service/tunnel/tunnel_sim_tun_testing.h"
#include "service/wfp/sim.h"

namespace orlix::tunnel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The tests tell these two apart by alias, not by id: `PhysicalInterface()` returns "Ethernet" or
// "Wi-Fi". Which one the manager binds follows from the metrics of their default routes, so Wi-Fi
// at 1 wins over Ethernet at 10.
constexpr InterfaceId kEthernet{0x1000};
constexpr InterfaceId kWifi{0x2000};

// Both parse results are dereferenced unchecked, so `gateway` must be a valid address literal. A
// lower `metric` makes the route preferred.
Route DefaultRoute(InterfaceId id, uint32_t metric, const char* gateway) {
  Route r;
  r.interface_id = id;
  r.destination = *net::Prefix::Parse("0.0.0.0/0");
  r.next_hop = *net::IpAddr::Parse(gateway);
  r.metric = metric;
  return r;
}

// The address is pasted into the JSON unescaped, so it must not contain quotes or backslashes. The
// fixture's resolver knows "vpn.example"; another name, such as "nowhere.example", produces a
// resolve failure.
json::Value Vless(const std::string& address) {
  return json::Value::parse(R"({"protocol":"vless","settings":{"vnext":[{"address":")" + address +
                            R"(","port":443,"users":[{"id":"b831381d-6324-4d53-ad4f-8cda48b30811","encryption":"none"}]}]}})");
}

// `server` is just the name reported back in the status. The outbound stays "vpn.example" whatever
// the name, so a switch from "nl-1" to "de-2" still dials the same host unless a test replaces
// `outbounds`.
ipc::ConnectParams Tun(bool kill_switch = false, std::string server = "nl-1") {
  ipc::ConnectParams p;
  p.outbounds = {Vless("vpn.example")};
  p.server = std::move(server);
  p.mode = "tun";
  p.kill_switch = kill_switch;
  p.split.mode = "off";
  return p;
}

// The network as the manager drives it, noting before every call whether
// the filter engine confines the machine at that moment.
class Watched final : public Network {
 public:
  // Holds `inner` by reference, so it has to outlive this object. `confined` is run under `mu_`
  // and therefore must not call back into this class.
  Watched(Network& inner, std::function<bool()> confined) : inner_(inner), confined_(std::move(confined)) {}
  // The calls made since the last Clear, each with what was seen.
  std::vector<std::pair<std::string, bool>> Steps() {
    // Hands out a copy, so a test can walk the steps without holding the lock while manager
    // threads may still be adding to them.
    std::lock_guard lock(mu_);
    return steps_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    steps_.clear();
  }

 private:
  // The filter state is sampled before `f` runs, so an entry tells whether the machine was
  // confined when the call began, not when it ended. The lock is released before `f`, because a
  // call such as `WaitForAdapter` can wait for the clock, and `Steps` or `Clear` must not be held
  // up by it.
  template <class F>
  auto note(const char* call, F f) {
    {
      std::lock_guard lock(mu_);
      steps_.emplace_back(call, confined_());
    }
    return f();
  }

 public:
  Result<InterfaceId> AdapterId() override { return note("AdapterId", [&] { return inner_.AdapterId(); }); }
  Result<InterfaceId> WaitForAdapter() override {
    return note("WaitForAdapter", [&] { return inner_.WaitForAdapter(); });
  }
  Result<void> ConfigureAdapter(InterfaceId adapter) override {
    return note("ConfigureAdapter", [&] { return inner_.ConfigureAdapter(adapter); });
  }
  void ClearAdapter(InterfaceId adapter) override { note("ClearAdapter", [&] { inner_.ClearAdapter(adapter); }); }
  // Passed on without a note, as is `NotifyRouteChange`, so the confinement checks over `Steps()`
  // do not cover these two calls.
  void LogAdapterState(InterfaceId adapter) override { inner_.LogAdapterState(adapter); }
  Result<PhysicalInterface> DefaultInterface(InterfaceId exclude) override {
    return note("DefaultInterface", [&] { return inner_.DefaultInterface(exclude); });
  }
  Result<std::vector<json::Value>> PinServers(const std::vector<json::Value>& outbounds,
                                              xcfg::BuildOptions& options) override {
    return note("PinServers", [&] { return inner_.PinServers(outbounds, options); });
  }
  Result<std::unique_ptr<RouteWatch>> NotifyRouteChange(std::function<void(const RouteEvent&)> handler) override {
    return inner_.NotifyRouteChange(std::move(handler));
  }

 private:
  Network& inner_;
  std::function<bool()> confined_;
  std::mutex mu_;
  std::vector<std::pair<std::string, bool>> steps_;
};

// The order of the members matters. They are built top to bottom and each layer takes references
// to those above it: network and filter simulators, then the wrappers, then the manager. The
// manager comes last, so it is destroyed first, while everything it refers to still exists.
class ManagerTun : public ::testing::Test {
 protected:
  // The manager has already been constructed at this point. It is the first connect that needs the
  // default route added here.
  void SetUp() override {
    log::SetSink([this](std::string_view line) {
      std::lock_guard lock(log_mu_);
      log_.emplace_back(line);
    });
    SimNetwork::InterfaceSetup eth;
    eth.id = kEthernet;
    eth.alias = "Ethernet";
    net_.AddInterface(eth);
    ASSERT_TRUE(net_.AddRoute(DefaultRoute(kEthernet, 10, "192.168.1.1")).has_value());
  }
  // The sink captures the fixture, so it has to go before the fixture is destroyed; a line logged
  // afterwards would otherwise be written into a dead object.
  void TearDown() override { log::SetSink({}); }

  // Searches everything logged since the test began. The list is not cleared between steps, so in
  // a test with several connects a match may come from an earlier one.
  bool Logged(const std::string& text) {
    std::lock_guard lock(log_mu_);
    for (const auto& l : log_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  // Nothing of a tunnel is left: no engine, filters, routes, addresses or DNS.
  void ExpectNothingLeft() {
    // The status is left out on purpose: the callers arrive here with "off", with "error" and,
    // after a shutdown, still with "on". The last check reads the manager's own state, the others
    // read the simulators.
    EXPECT_EQ(tun_engine_.Live(), 0);
    EXPECT_TRUE(wfp_.Filters().empty());
    EXPECT_EQ(wfp_.OpenSessions(), 0u);
    EXPECT_TRUE(net_.RoutesOf(kSimTun).empty());
    EXPECT_TRUE(net_.AddressesOf(kSimTun).empty());
    EXPECT_TRUE(net_.DnsServers(net::Family::kV4, kSimTun).empty());
    EXPECT_EQ(manager_.PhysicalInterface(), "");
  }

  // Runs `fn` on its own thread and moves the clock while it waits on it.
  template <class Fn>
  auto WithClockMoving(Fn fn) {
    // Fake time moves in steps of 100 ms, and only while something waits on the clock; a 2 s delay
    // thus takes 20 steps. The 1 ms poll is real time. Scheduled timers count as waiters too, so a
    // pending recheck can also come due in here.
    auto done = std::async(std::launch::async, fn);
    while (done.wait_for(milliseconds(1)) != std::future_status::ready) {
      if (clock_.Waiters() > 0) clock_.Advance(milliseconds(100));
    }
    return done.get();
  }

  // Guards `log_`, because log lines can come from threads other than the test's own, such as the
  // one `WithClockMoving` starts.
  std::mutex log_mu_;
  std::vector<std::string> log_;
  FakeClock clock_;
  SimNetwork net_;
  // Answers from a table until the test takes DNS away, as a block does.
  struct Resolver final : net::Resolver {
    net::FixedResolver table{{{"vpn.example", {"198.51.100.7", "198.51.100.8"}}}};
    // Atomic because a lookup may run on another thread while the test flips it.
    std::atomic<bool> down{false};
    Result<std::vector<std::string>> Lookup(std::string_view host) override {
      // Checked before the table, so while DNS is down even a known name fails.
      if (down) return Fail(net::LookupError(host, "no answer"));
      return table.Lookup(host);
    }
  } resolver_;
  NetifNetwork netif_network_{net_, clock_, resolver_};
  wfp::SimEngine wfp_;
  // Everything outside the adapter is blocked.
  bool Confined() {
    // Recognises the filter by its display name, which both the kill switch's set and the
    // transitional block carry, so this is true under either. If the name changed, the checks that
    // expect no confinement would pass without testing anything.
    for (const auto& lf : wfp_.Filters())
      if (lf.filter.display.name == "Block all outbound (IPv4)") return true;
    return false;
  }
  // Keeps the engine's order and repeated names, so comparing two results also compares the order
  // and number of filters.
  std::vector<std::string> FilterNames() {
    std::vector<std::string> names;
    for (const auto& lf : wfp_.Filters()) names.push_back(lf.filter.display.name);
    return names;
  }
  Watched network_{netif_network_, [this] { return Confined(); }};
  wfp::SimIdentity identity_;
  wfp::Firewall firewall_{wfp_, identity_};
  WfpFilters filters_{firewall_};
  EmbeddedEngine engine_;
  SimTunEngine tun_engine_{engine_, net_};
  // The manager gets the watched network and the simulated TUN engine, not the objects they wrap;
  // that is how the tests see its calls and inject failures.
  Manager manager_{{tun_engine_, network_, filters_, clock_}, "/tmp/orlix-manager-test-engine.log"};
};

TEST_F(ManagerTun, ConnectBuildsEverythingAndDisconnectLeavesNothing) {
  auto st = manager_.Connect(Tun(true));
  ASSERT_EQ(st.state, "on") << st.error;
  EXPECT_EQ(st.mode, "tun");
  EXPECT_EQ(st.server, "nl-1");
  EXPECT_EQ(st.proxy_http, "");
  EXPECT_EQ(st.proxy_socks, "");
  EXPECT_EQ(manager_.PhysicalInterface(), "Ethernet");
  EXPECT_EQ(tun_engine_.Live(), 1);
  EXPECT_EQ(net_.RoutesOf(kSimTun).size(), 4u);
  // Written out instead of using `kTunDns`, so changing that constant shows up here.
  EXPECT_EQ(net_.DnsServers(net::Family::kV4, kSimTun),
            std::vector<net::IpAddr>{*net::IpAddr::Parse("10.211.73.2")});
  EXPECT_FALSE(wfp_.Filters().empty());
  EXPECT_TRUE(Logged("state -> connecting"));
  EXPECT_TRUE(Logged("state -> on"));

  // A second connect replaces the first rather than stacking on it.
  st = manager_.Connect(Tun(false, "de-2"));
  ASSERT_EQ(st.state, "on") << st.error;
  EXPECT_EQ(tun_engine_.Live(), 1);
  EXPECT_EQ(wfp_.OpenSessions(), 1u);

  // Without this step the connect and the disconnect would share a timestamp, and a `since` that
  // was not updated would still pass.
  clock_.Advance(seconds(1));
  st = manager_.Disconnect();
  EXPECT_EQ(st.state, "off");
  EXPECT_EQ(st.since, UnixMillis(clock_.Now()));
  EXPECT_EQ(st.server, "de-2") << "server and mode stay after a disconnect";
  ExpectNothingLeft();

  clock_.Advance(seconds(1));
  EXPECT_EQ(manager_.Disconnect().since, UnixMillis(clock_.Now())) << "disconnect when off is a new state change";
}

TEST_F(ManagerTun, StartFailuresInTheirOrderLeaveNothingAndKeepTheEarlierRequest) {
  // The name "kept" lets the resume at the end show which request it used. The kill switch is off
  // here because a failure after a confined tunnel would hold the block, and the checks for
  // nothing left would fail.
  ASSERT_EQ(manager_.Connect(Tun(false, "kept")).state, "on");

  struct Case {
    const char* what;
    std::function<void(ipc::ConnectParams&)> arrange;
    std::string want;  // the whole text, or its start when it ends in "*"
  };
  const std::vector<Case> cases = {
      {"no physical default route",
       [&](ipc::ConnectParams&) { net_.SetConnected(kEthernet, false); }, "no internet connection (no default route)"},
      {"outbound that is not an object", [](ipc::ConnectParams& p) { p.outbounds = {json::Value("x")}; }, "*"},
      {"server name without IPv4", [](ipc::ConnectParams& p) { p.outbounds = {Vless("nowhere.example")}; },
       "cannot resolve server nowhere.example"},
      {"no outbounds", [](ipc::ConnectParams& p) { p.outbounds.clear(); }, "no server outbounds"},
      {"engine rejects the configuration",
       [](ipc::ConnectParams& p) { p.outbounds = {json::Value::parse(R"({"protocol":"teleport"})")}; }, "config: *"},
      {"adapter still held without a restart hook", [&](ipc::ConnectParams&) { tun_engine_.adapter_held = true; },
       "core: Wintun session: error"},
      {"driver failure at start",
       [&](ipc::ConnectParams&) {
         // The error's kind selects the "TUN driver" text, not its wording. The case after next
         // puts "wintun" into the message without the kind and expects the plain "start: " form.
         tun_engine_.start_error = Error("wintun: driver missing").WithKind(TunnelEngine::kDriverKind);
       },
       "TUN driver: wintun: driver missing (reinstall ORLIX.net)"},
      {"other start failure", [&](ipc::ConnectParams&) { tun_engine_.start_error = Error("listen: busy"); },
       "start: listen: busy"},
      {"other start failure whose text names the driver",
       [&](ipc::ConnectParams&) { tun_engine_.start_error = Error("listen: wintun busy"); },
       "start: listen: wintun busy"},
      {"kill switch on and the filter engine failing",
       [&](ipc::ConnectParams& p) {
         // The tunnel before this one was not confined, so even with the kill switch requested the
         // failure leaves no block behind. With the kill switch off the same engine fault is
         // merely logged and the connect succeeds.
         p.kill_switch = true;
         wfp_.FailNext(wfp::SimEngine::Call::kEngineOpen, 1764);
       },
       "kill switch: *"},
  };
  // The engine and filter faults are not reset between cases: each is used up by the connect it
  // was arranged for, and the final resume relies on that too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ipc::ConnectParams p = Tun(false, "failing");
    c.arrange(p);
    auto st = manager_.Connect(p);
    // Undoes the first case, which took Ethernet down; for the others it changes nothing.
    net_.SetConnected(kEthernet, true);
    EXPECT_EQ(st.state, "error");
    // `rfind` with position 0 matches at the start only, so "config: *" demands the prefix
    // "config: ". A bare "*" gives an empty prefix that matches any text, which is why the error
    // is also checked for not being empty.
    if (c.want.ends_with("*"))
      EXPECT_EQ(st.error.rfind(c.want.substr(0, c.want.size() - 1), 0), 0u) << st.error;
    else
      EXPECT_EQ(st.error, c.want);
    EXPECT_FALSE(st.error.empty());
    EXPECT_EQ(st.server, "failing");
    EXPECT_TRUE(Logged("connect failed: " + st.error));
    EXPECT_TRUE(Logged("state -> error " + st.error));
    ExpectNothingLeft();
    EXPECT_EQ(manager_.Status(), st) << "an error stays until the next connect";
  }

  // The request of the last success is still kept: a resume reconnects with it.
  WithClockMoving([&] { manager_.Resume(); });
  auto st = manager_.Status();
  EXPECT_EQ(st.state, "on") << st.error;
  // The failed connects reported "failing" in their status but did not replace the kept request.
  EXPECT_EQ(st.server, "kept");
  EXPECT_TRUE(Logged("resume from sleep, reconnecting"));
}

TEST_F(ManagerTun, AdapterThatNeverAppearsOrNeverSettles) {
  tun_engine_.adapter_appears = false;
  auto st = WithClockMoving([&] { return manager_.Connect(Tun()); });
  EXPECT_EQ(st.error, "TUN adapter did not appear");
  ExpectNothingLeft();

  tun_engine_.adapter_appears = true;
  // 1000 failures outlast the manager's retries, so the setup gives up. With 3 failures, as in the
  // test of the waiting readers, a retry succeeds and the connect goes through.
  net_.FailNext(SimNetwork::Op::kAddAddress, 87, 1000);
  st = WithClockMoving([&] { return manager_.Connect(Tun()); });
  EXPECT_EQ(st.error.rfind("adapter setup: address: ", 0), 0u) << st.error;
  EXPECT_TRUE(Logged("tun state: "));
  ExpectNothingLeft();
}

TEST_F(ManagerTun, StuckAdapterRestartsTheServiceThroughTheHook) {
  std::promise<void> restarted;
  // The hook has to be set before the first connect. Without one, the same held adapter yields the
  // plain "core: " error seen in the table of start failures.
  manager_.SetOnStuck([&] { restarted.set_value(); });
  tun_engine_.adapter_held = true;
  auto st = manager_.Connect(Tun());
  EXPECT_EQ(st.state, "error");
  EXPECT_EQ(st.error, kAdapterHeldText);
  EXPECT_TRUE(Logged("TUN adapter still held: restarting the service"));
  // The wait is in real time and allows for the hook running on another thread. A second call of
  // the hook would make `set_value` throw.
  EXPECT_EQ(restarted.get_future().wait_for(seconds(5)), std::future_status::ready);
  ExpectNothingLeft();
}

TEST_F(ManagerTun, KillSwitchOffRunsWithoutFiltersWhenTheyFail) {
  wfp_.FailNext(wfp::SimEngine::Call::kEngineOpen, 1764);
  auto st = manager_.Connect(Tun(false));
  EXPECT_EQ(st.state, "on") << st.error;
  EXPECT_TRUE(Logged("WFP: "));
  EXPECT_TRUE(wfp_.Filters().empty());
  // The network watch runs even so.
  SimNetwork::InterfaceSetup wifi{kWifi, "Wi-Fi"};
  net_.AddInterface(wifi);
  ASSERT_TRUE(net_.AddRoute(DefaultRoute(kWifi, 1, "10.0.0.1")).has_value());
  // The recheck timer is set by the notification, so notifications must be delivered before the
  // clock moves. Otherwise the 3 s could pass before there is a timer to fire.
  net_.WaitForNotifications();
  clock_.Advance(seconds(3));
  EXPECT_EQ(manager_.PhysicalInterface(), "Wi-Fi");
}

TEST_F(ManagerTun, NetworkWatchReconnectsOnlyWhenTheBoundInterfaceChanges) {
  ASSERT_EQ(manager_.Connect(Tun(true)).state, "on");
  auto since = manager_.Status().since;

  // A default route on the TUN adapter itself and non-default routes are not
  // network changes.
  Route on_tun = DefaultRoute(kSimTun, 0, "10.211.73.2");
  ASSERT_TRUE(net_.AddRoute(on_tun).has_value());
  Route host = DefaultRoute(kEthernet, 5, "192.168.1.1");
  host.destination = *net::Prefix::Parse("203.0.113.0/24");
  ASSERT_TRUE(net_.AddRoute(host).has_value());
  net_.WaitForNotifications();
  EXPECT_EQ(clock_.Waiters(), 0u) << "no recheck scheduled";
  ASSERT_TRUE(net_.DeleteRoute(on_tun).has_value());

  // Another default route on the same interface (a new Wi-Fi network on the
  // same adapter): a recheck, but no reconnect.
  ASSERT_TRUE(net_.AddRoute(DefaultRoute(kEthernet, 50, "192.168.1.254")).has_value());
  net_.WaitForNotifications();
  clock_.Advance(seconds(3));
  // The clock has moved 3 s since the connect, so a reconnect would have changed `since`.
  EXPECT_EQ(manager_.Status().since, since);

  // A cheaper interface appears: a burst of changes, one reconnect 3 s after the last.
  SimNetwork::InterfaceSetup wifi{kWifi, "Wi-Fi"};
  net_.AddInterface(wifi);
  ASSERT_TRUE(net_.AddRoute(DefaultRoute(kWifi, 1, "10.0.0.1")).has_value());
  net_.WaitForNotifications();
  // Counted from the first Wi-Fi route: the second arrives at 2 s and restarts the 3 s delay, so
  // the recheck is due at 5 s. At 4 s, when the first delay alone would have run out, Ethernet is
  // still bound; one second later it is Wi-Fi.
  clock_.Advance(seconds(2));
  ASSERT_TRUE(net_.AddRoute(DefaultRoute(kWifi, 2, "10.0.0.2")).has_value());
  net_.WaitForNotifications();
  clock_.Advance(seconds(2));
  EXPECT_EQ(manager_.PhysicalInterface(), "Ethernet") << "still within 3 s of the last change";
  clock_.Advance(seconds(1));
  EXPECT_EQ(manager_.PhysicalInterface(), "Wi-Fi");
  EXPECT_TRUE(Logged("network changed Ethernet -> Wi-Fi, reconnecting"));
  EXPECT_EQ(manager_.Status().state, "on");
  EXPECT_EQ(tun_engine_.Live(), 1);

  // After a disconnect route changes do nothing.
  manager_.Disconnect();
  // Metric 0 makes Ethernet cheaper than Wi-Fi again, which would cause a reconnect if the watch
  // were still acting.
  ASSERT_TRUE(net_.AddRoute(DefaultRoute(kEthernet, 0, "192.168.1.2")).has_value());
  net_.WaitForNotifications();
  clock_.Advance(seconds(3));
  EXPECT_EQ(manager_.Status().state, "off");
  ExpectNothingLeft();
}

// A route change, a resume and a switch of server with the kill switch on:
// from the old tunnel's teardown to the new tunnel's filters, the machine is
// never without a block, and the filter session is never closed.
TEST_F(ManagerTun, KillSwitchRebuildsKeepTheMachineConfinedAtEveryStep) {
  // Wi-Fi has no default route yet, so the first connect binds Ethernet and the first case can
  // bring the change.
  SimNetwork::InterfaceSetup wifi{kWifi, "Wi-Fi"};
  net_.AddInterface(wifi);
  struct Case {
    const char* what;
    std::function<void()> rebuild;
    const char* server;
    const char* physical;
  };
  // The cases share one manager and run in this order. The first moves the tunnel to Wi-Fi, and
  // the later ones expect to stay there.
  const Case cases[] = {
      {"a cheaper default route",
       [&] {
         // A failed ASSERT leaves just this lambda, not the test; the checks after `rebuild` then
         // report the consequences.
         ASSERT_TRUE(net_.AddRoute(DefaultRoute(kWifi, 1, "10.0.0.1")).has_value());
         net_.WaitForNotifications();
         clock_.Advance(seconds(3));
       },
       "nl-1", "Wi-Fi"},
      {"resume from sleep", [&] { WithClockMoving([&] { manager_.Resume(); }); }, "nl-1", "Wi-Fi"},
      {"connect to another server", [&] { manager_.Connect(Tun(true, "de-2")); }, "de-2", "Wi-Fi"},
  };
  ASSERT_EQ(manager_.Connect(Tun(true)).state, "on");
  const auto set = FilterNames();
  const auto provider = wfp_.Providers().at(0).key;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    network_.Clear();
    c.rebuild();
    auto st = manager_.Status();
    EXPECT_EQ(st.state, "on") << st.error;
    EXPECT_EQ(st.server, c.server);
    EXPECT_EQ(manager_.PhysicalInterface(), c.physical);
    auto steps = network_.Steps();
    // Shows that a teardown really took place. Without it, a rebuild that did nothing would leave
    // no steps and the loop below would pass.
    EXPECT_TRUE(std::ranges::any_of(steps, [](const auto& s) { return s.first == "ClearAdapter"; }));
    for (const auto& [call, confined] : steps) EXPECT_TRUE(confined) << call;
    EXPECT_EQ(FilterNames(), set);
    EXPECT_EQ(wfp_.OpenSessions(), 1u);
    EXPECT_EQ(wfp_.Providers().at(0).key, provider) << "the same session throughout";
    EXPECT_EQ(tun_engine_.Live(), 1);
  }
  manager_.Disconnect();
  ExpectNothingLeft();
}

TEST_F(ManagerTun, WithoutTheKillSwitchNoBlockIsHeld) {
  struct Case {
    bool before, after;
  };
  // Only a confined tunnel rebuilt with the kill switch on holds; one whose
  // user turned the kill switch off does not.
  const Case cases[] = {{false, false}, {false, true}, {true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Sprintf("kill switch %t then %t", c.before, c.after));
    ASSERT_EQ(manager_.Connect(Tun(c.before)).state, "on");
    network_.Clear();
    ASSERT_EQ(manager_.Connect(Tun(c.after)).state, "on");
    // This holds for false/true as well, because the new filters are installed after the network
    // calls. For true/false it shows that the old set was removed before the first of those calls.
    for (const auto& [call, confined] : network_.Steps()) EXPECT_FALSE(confined) << call;
    // The transitional block is the set with permits named after the servers, so such a name would
    // mean that a block was left in place.
    for (const auto& name : FilterNames()) EXPECT_EQ(name.find("servers"), std::string::npos) << name;
    manager_.Disconnect();
    ExpectNothingLeft();
  }
}

TEST_F(ManagerTun, AFailedRebuildKeepsTheBlockUntilTheUserLetsGo) {
  struct Case {
    const char* what;
    std::function<void(ipc::ConnectParams&)> arrange;
    std::string want;  // the failure inside the text; "*" when it only starts so
  };
  const std::vector<Case> cases = {
      {"the server name does not resolve", [](ipc::ConnectParams& p) { p.outbounds = {Vless("nowhere.example")}; },
       "cannot resolve server nowhere.example"},
      {"the engine does not start", [&](ipc::ConnectParams&) { tun_engine_.start_error = Error("listen: busy"); },
       "start: listen: busy"},
      // The teardown's block has 25 filters with one IPv4 server; the fifth of the new set fails.
      {"the new filters cannot take the block's place", [&](ipc::ConnectParams&) { wfp_.FailFilterAddAt(25 + 5, 8); },
       "kill switch: Firewall error at *"},
  };
  const char* const how_named[] = {"disconnect", "service stop", "a connect without the kill switch"};
  // Matched to `how_named` by index, so the two lists must keep the same order and length.
  const std::vector<std::function<void()>> let_go = {[&] { manager_.Disconnect(); }, [&] { manager_.Shutdown(); },
                                                     [&] {
                                                       // Without the kill switch the connect both succeeds
                                                       // and lifts the block. The disconnect then removes
                                                       // this working tunnel, so that the common check for
                                                       // nothing left applies.
                                                       EXPECT_EQ(manager_.Connect(Tun(false)).state, "on");
                                                       EXPECT_FALSE(Confined());
                                                       manager_.Disconnect();
                                                     }};
  for (const Case& c : cases) {
    for (size_t how = 0; how < let_go.size(); ++how) {
      SCOPED_TRACE(Sprintf("%s, then %s", c.what, how_named[how]));
      ASSERT_EQ(manager_.Connect(Tun(true)).state, "on");
      ipc::ConnectParams p = Tun(true, "de-2");
      // Has to come after the first connect, which would otherwise run into the injected failure.
      // The count of filter adds also starts here, so it begins with the block of the coming
      // teardown.
      c.arrange(p);
      auto st = manager_.Connect(p);
      EXPECT_EQ(st.state, "error");
      // Takes the outermost pair of parentheses: the first "(" belongs to `kKillSwitchHoldsText`,
      // and searching for ")" from the end keeps any parentheses inside the failure text itself.
      const size_t open = st.error.find('('), close = st.error.rfind(')');
      ASSERT_NE(open, std::string::npos) << st.error;
      const std::string why = st.error.substr(open + 1, close - open - 1);
      if (c.want.ends_with("*"))
        EXPECT_TRUE(why.starts_with(c.want.substr(0, c.want.size() - 1))) << why;
      else
        EXPECT_EQ(why, c.want);
      EXPECT_EQ(st.error, Sprintf(kKillSwitchHoldsText, why));
      // No tunnel, and the block: the servers pass, nothing else does.
      EXPECT_EQ(tun_engine_.Live(), 0);
      EXPECT_TRUE(net_.RoutesOf(kSimTun).empty());
      EXPECT_TRUE(Confined());
      auto names = FilterNames();
      // These two names tell the block from the full set, since `Confined()` is true for both: the
      // block permits the servers but nothing on the adapter.
      EXPECT_EQ(std::ranges::count(names, "Permit outbound IPv4 traffic on TUN"), 0);
      EXPECT_EQ(std::ranges::count(names, "Permit outbound traffic to the servers (IPv4)"), 1);

      // Trying again fails the same way and holds on.
      network_.Clear();
      ipc::ConnectParams again = Tun(true, "de-2");
      // The injected failures are used up by now, so the second attempt needs a failure of its
      // own, whichever case is running.
      again.outbounds = {Vless("nowhere.example")};
      EXPECT_EQ(manager_.Connect(again).state, "error");
      for (const auto& [call, confined] : network_.Steps()) EXPECT_TRUE(confined) << call;
      EXPECT_EQ(manager_.Status().state, "error");
      EXPECT_TRUE(Confined());

      let_go[how]();
      ExpectNothingLeft();
    }
  }
}

TEST_F(ManagerTun, UnderTheBlockServerNamesKeepTheirAddresses) {
  SimNetwork::InterfaceSetup wifi{kWifi, "Wi-Fi"};
  net_.AddInterface(wifi);
  for (bool kill_switch : {true, false}) {
    SCOPED_TRACE(Sprintf("kill switch %t", kill_switch));
    // The previous round ended with DNS down, and the first connect of a round must resolve the
    // name to have an address to keep.
    resolver_.down = false;
    ASSERT_EQ(manager_.Connect(Tun(kill_switch)).state, "on");
    resolver_.down = true;
    auto st = manager_.Connect(Tun(kill_switch));
    if (kill_switch) {
      // The block stops DNS; the rebuild dials the address it had.
      EXPECT_EQ(st.state, "on") << st.error;
      EXPECT_TRUE(Logged("cannot resolve server vpn.example, keeping 198.51.100.7"));
      EXPECT_NE(std::ranges::count(FilterNames(), "Block all outbound (IPv4)"), 0);
    } else {
      // This rebuild holds no block, so the earlier address is not used and the failure is
      // reported without the kill switch text.
      EXPECT_EQ(st.error, "cannot resolve server vpn.example");
    }
    manager_.Disconnect();
  }
  // A connect after a disconnect knows no addresses.
  ASSERT_EQ(manager_.Connect(Tun(true)).error, "cannot resolve server vpn.example");
}

TEST_F(ManagerTun, AKillSwitchSetThatCannotGiveWayStaysAndTheRebuildGoesOn) {
  ASSERT_EQ(manager_.Connect(Tun(true)).state, "on");
  const auto set = FilterNames();
  // The block of the teardown fails: the old set holds, and the new one comes
  // by way of a block once the new adapter is there.
  wfp_.FailNext(wfp::SimEngine::Call::kTransactionBegin, 5);
  network_.Clear();
  auto st = manager_.Connect(Tun(true, "de-2"));
  EXPECT_EQ(st.state, "on") << st.error;
  EXPECT_TRUE(Logged("WFP: Firewall error at "));
  for (const auto& [call, confined] : network_.Steps()) EXPECT_TRUE(confined) << call;
  // The end result must equal the first set, although this time it was reached by another path.
  EXPECT_EQ(FilterNames(), set);
  EXPECT_EQ(wfp_.OpenSessions(), 1u);
}

TEST_F(ManagerTun, ReadersWaitForAConnectAndSeeOnlyItsOutcome) {
  // The new adapter refuses addresses for a while, so the connect retries.
  net_.FailNext(SimNetwork::Op::kAddAddress, 87, 3);
  auto connect = std::async(std::launch::async, [&] { return manager_.Connect(Tun()); });
  // Makes sure the connect is already waiting between retries before the readers start; otherwise
  // they could run first and see "off".
  clock_.WaitForWaiters(1);
  auto status = std::async(std::launch::async, [&] { return manager_.Status(); });
  auto physical = std::async(std::launch::async, [&] { return manager_.PhysicalInterface(); });
  // The 50 ms are real time. The fake clock stands still meanwhile, so the connect cannot finish
  // and the reader has to stay blocked.
  EXPECT_EQ(status.wait_for(milliseconds(50)), std::future_status::timeout) << "status waits for the connect";
  while (connect.wait_for(milliseconds(1)) != std::future_status::ready)
    if (clock_.Waiters() > 0) clock_.Advance(milliseconds(300));
  EXPECT_EQ(connect.get().state, "on");
  // The reader was started in mid-connect, yet it gets the final state and not "connecting".
  EXPECT_EQ(status.get().state, "on");
  EXPECT_EQ(physical.get(), "Ethernet");
}

TEST_F(ManagerTun, ResumeWithoutAKeptRequestDoesNothing) {
  // Called directly, with nobody moving the clock, so it has to return before the resume delay;
  // waiting for that delay would hang the test. The same goes for the call after the disconnect,
  // which drops the kept request.
  manager_.Resume();
  EXPECT_EQ(manager_.Status().state, "off");
  EXPECT_FALSE(Logged("resume from sleep"));
  ASSERT_EQ(manager_.Connect(Tun()).state, "on");
  manager_.Disconnect();
  manager_.Resume();
  EXPECT_EQ(manager_.Status().state, "off");
}

TEST_F(ManagerTun, ShutdownTearsDownAndKeepsTheState) {
  ASSERT_EQ(manager_.Connect(Tun(true)).state, "on");
  manager_.Shutdown();
  // Shutdown removes the tunnel but does not touch the status, so "on" here does not mean that an
  // engine is running.
  EXPECT_EQ(manager_.Status().state, "on");
  ExpectNothingLeft();
}

}  // namespace
}  // namespace orlix::tunnel
