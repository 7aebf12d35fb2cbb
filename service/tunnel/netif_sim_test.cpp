// The simulated network is what the tunnel manager's tests stand on, so its
// own behaviour is pinned down here.
#include "service/tunnel/netif_sim.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace orlix::tunnel {
namespace {

net::Prefix Net(const char* s) { return *net::Prefix::Parse(s); }
net::IpAddr Ip(const char* s) { return *net::IpAddr::Parse(s); }

SimNetwork::InterfaceSetup Eth() {
  SimNetwork::InterfaceSetup s;
  s.luid = 7;
  s.index = 3;
  s.alias = "Ethernet";
  return s;
}

TEST(SimNetwork, RouteChangesArriveOnAnotherThreadInOrder) {
  SimNetwork net;
  net.AddInterface(Eth());
  std::mutex mu;
  std::vector<std::string> seen;
  std::thread::id caller = std::this_thread::get_id(), delivered_on;
  auto sub = net.NotifyRouteChanges([&](const RouteNotification& n) {
    std::lock_guard lock(mu);
    delivered_on = std::this_thread::get_id();
    seen.push_back((n.change == RouteChange::kAdded ? "+" : "-") + n.route.destination.String() + " #" +
                   std::to_string(n.route.index));
  });
  ASSERT_TRUE(sub);
  ASSERT_TRUE(net.AddRoute(Route{7, 0, Net("0.0.0.0/0"), Ip("192.168.1.1"), 0}));
  ASSERT_TRUE(net.AddRoute(Route{7, 0, Net("::/0"), Ip("fe80::1"), 0}));
  ASSERT_TRUE(net.DeleteRoute(Route{7, 0, Net("0.0.0.0/0"), Ip("192.168.1.1"), 0}));
  net.RemoveInterface(7);
  net.WaitForNotifications();
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(seen, (std::vector<std::string>{"+0.0.0.0/0 #3", "+::/0 #3", "-0.0.0.0/0 #3", "-::/0 #3"}));
    EXPECT_NE(delivered_on, caller);
  }
  sub->reset();
  ASSERT_FALSE(net.RoutesOf(7).size());
}

TEST(SimNetwork, NoDeliveryAfterTheSubscriptionEnds) {
  SimNetwork net;
  net.AddInterface(Eth());
  int calls = 0;
  auto sub = net.NotifyRouteChanges([&](const RouteNotification&) { ++calls; });
  ASSERT_TRUE(net.AddRoute(Route{7, 0, Net("10.0.0.0/8"), Ip("0.0.0.0"), 0}));
  net.WaitForNotifications();
  sub->reset();
  ASSERT_TRUE(net.DeleteRoute(Route{7, 0, Net("10.0.0.0/8"), Ip("0.0.0.0"), 0}));
  net.WaitForNotifications();
  EXPECT_EQ(calls, 1);
}

TEST(SimNetwork, RefusesWhatTheSystemRefuses) {
  SimNetwork net;
  auto setup = Eth();
  setup.has_v6 = false;
  net.AddInterface(setup);
  auto code = [](const Result<void>& r) { return r ? 0L : FindSysCode(r.error()).value_or(-1); };
  const Route route{7, 0, Net("10.0.0.0/8"), Ip("0.0.0.0"), 0};
  EXPECT_EQ(code(net.AddRoute(route)), 0);
  EXPECT_EQ(code(net.AddRoute(route)), kErrorObjectAlreadyExists);
  EXPECT_EQ(code(net.AddRoute(Route{7, 0, Net("10.0.0.1/8"), Ip("0.0.0.0"), 0})), kErrorInvalidParameter);
  EXPECT_EQ(code(net.AddRoute(Route{7, 0, Net("::/1"), Ip("::"), 0})), kErrorNotFound);
  EXPECT_EQ(code(net.AddRoute(Route{8, 0, Net("10.0.0.0/8"), Ip("0.0.0.0"), 0})), kErrorNotFound);
  EXPECT_EQ(code(net.DeleteRoute(Route{7, 0, Net("10.0.0.0/8"), Ip("10.0.0.1"), 0})), kErrorNotFound);
  EXPECT_EQ(code(net.AddAddress(7, Net("10.1.1.1/24"))), 0);
  EXPECT_EQ(code(net.AddAddress(7, Net("10.1.1.1/16"))), kErrorObjectAlreadyExists);
  EXPECT_EQ(code(net.SetDns(net::Family::kV4, 7, {Ip("::1")}, {})), kErrorInvalidParameter);
  EXPECT_FALSE(net.GetIpInterface(net::Family::kV6, 7));
  IpInterface row = *net.GetIpInterface(net::Family::kV4, 7);
  row.nl_mtu = 100;
  EXPECT_EQ(code(net.SetIpInterface(net::Family::kV4, 7, row)), kErrorInvalidParameter);
  EXPECT_EQ(net.Interface(7)->alias, "Ethernet");
  net.SetConnected(7, false);
  EXPECT_FALSE(net.GetIpInterface(net::Family::kV4, 7)->connected);
  EXPECT_EQ(net.Interface(7)->media_connect_state, 2);
}

}  // namespace
}  // namespace orlix::tunnel
