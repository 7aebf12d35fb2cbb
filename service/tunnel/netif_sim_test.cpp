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

constexpr InterfaceId kEth{7};

// The fields left alone keep their defaults: connected, with an IPv6 row, metric 25 for both
// families and MTU 1500.
SimNetwork::InterfaceSetup Eth() {
  SimNetwork::InterfaceSetup s;
  s.id = kEth;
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
    // The callback runs on the model's delivery thread while the test thread may still be adding
    // routes, so both variables are touched only under the lock.
    std::lock_guard lock(mu);
    delivered_on = std::this_thread::get_id();
    seen.push_back((n.change == RouteChange::kAdded ? "+" : "-") + n.route.destination.String() + " #" +
                   std::to_string(n.route.interface_id.value));
  });
  ASSERT_TRUE(sub);
  ASSERT_TRUE(net.AddRoute(Route{kEth, Net("0.0.0.0/0"), Ip("192.168.1.1"), 0}));
  ASSERT_TRUE(net.AddRoute(Route{kEth, Net("::/0"), Ip("fe80::1"), 0}));
  ASSERT_TRUE(net.DeleteRoute(Route{kEth, Net("0.0.0.0/0"), Ip("192.168.1.1"), 0}));
  // The IPv4 default route is already deleted here, so removing the interface raises just one more
  // notification, the "-::/0 #7" that ends the expected list.
  net.RemoveInterface(kEth);
  net.WaitForNotifications();
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(seen, (std::vector<std::string>{"+0.0.0.0/0 #7", "+::/0 #7", "-0.0.0.0/0 #7", "-::/0 #7"}));
    EXPECT_NE(delivered_on, caller);
  }
  sub->reset();
  ASSERT_FALSE(net.RoutesOf(kEth).size());
}

TEST(SimNetwork, NoDeliveryAfterTheSubscriptionEnds) {
  SimNetwork net;
  net.AddInterface(Eth());
  int calls = 0;
  auto sub = net.NotifyRouteChanges([&](const RouteNotification&) { ++calls; });
  ASSERT_TRUE(net.AddRoute(Route{kEth, Net("10.0.0.0/8"), Ip("0.0.0.0"), 0}));
  // Waiting before the subscription ends makes sure the add has been counted. The second wait,
  // after the delete, gives a stray delivery the time to show up as a count of 2.
  net.WaitForNotifications();
  sub->reset();
  ASSERT_TRUE(net.DeleteRoute(Route{kEth, Net("10.0.0.0/8"), Ip("0.0.0.0"), 0}));
  net.WaitForNotifications();
  EXPECT_EQ(calls, 1);
}

TEST(SimNetwork, RefusesWhatTheSystemRefuses) {
  SimNetwork net;
  auto setup = Eth();
  // Without an IPv6 row the interface still exists, but IPv6 operations on it must answer "not
  // found", as the ::/1 route and the row read below expect.
  setup.has_v6 = false;
  net.AddInterface(setup);
  // The Windows code, and the seam's kind where callers tell it apart.
  auto code = [](const Result<void>& r) { return r ? 0L : FindSysCode(r.error()).value_or(-1); };
  auto kind = [](const Result<void>& r) { return r ? std::string("ok") : FindKind(r.error()); };
  const InterfaceId absent{8};
  const Route route{kEth, Net("10.0.0.0/8"), Ip("0.0.0.0"), 0};
  EXPECT_EQ(code(net.AddRoute(route)), 0);
  auto again = net.AddRoute(route);
  EXPECT_EQ(code(again), kErrorObjectAlreadyExists);
  EXPECT_EQ(kind(again), kExistsKind);
  EXPECT_EQ(code(net.AddRoute(Route{kEth, Net("10.0.0.1/8"), Ip("0.0.0.0"), 0})), kErrorInvalidParameter);
  EXPECT_EQ(code(net.AddRoute(Route{kEth, Net("::/1"), Ip("::"), 0})), kErrorNotFound);
  auto nowhere = net.AddRoute(Route{absent, Net("10.0.0.0/8"), Ip("0.0.0.0"), 0});
  EXPECT_EQ(code(nowhere), kErrorNotFound);
  EXPECT_EQ(kind(nowhere), kNotFoundKind);
  // Destination and interface match the route added above, but the next hop is part of a route's
  // identity.
  EXPECT_EQ(code(net.DeleteRoute(Route{kEth, Net("10.0.0.0/8"), Ip("10.0.0.1"), 0})), kErrorNotFound);
  EXPECT_EQ(code(net.AddAddress(kEth, Net("10.1.1.1/24"))), 0);
  // The prefix length does not tell addresses apart: the same address with /16 instead of /24
  // still counts as existing.
  auto twice = net.AddAddress(kEth, Net("10.1.1.1/16"));
  EXPECT_EQ(code(twice), kErrorObjectAlreadyExists);
  EXPECT_EQ(kind(twice), kExistsKind);
  auto wrong_family = net.SetDns(net::Family::kV4, kEth, {Ip("::1")}, {});
  EXPECT_EQ(code(wrong_family), kErrorInvalidParameter);
  EXPECT_EQ(kind(wrong_family), "");
  EXPECT_FALSE(net.GetIpInterface(net::Family::kV6, kEth));
  EXPECT_EQ(FindKind(net.Alias(absent).error()), kNotFoundKind);
  IpInterface row = *net.GetIpInterface(net::Family::kV4, kEth);
  // The rest of the row is as it was read, so the MTU alone causes the refusal.
  row.mtu = 100;
  EXPECT_EQ(code(net.SetIpInterface(net::Family::kV4, kEth, row)), kErrorInvalidParameter);
  EXPECT_EQ(net.Interface(kEth)->alias, "Ethernet");
  net.SetConnected(kEth, false);
  EXPECT_FALSE(net.GetIpInterface(net::Family::kV4, kEth)->connected);
  EXPECT_EQ(net.Interface(kEth)->media_connect_state, 2);
}

}  // namespace
}  // namespace orlix::tunnel
