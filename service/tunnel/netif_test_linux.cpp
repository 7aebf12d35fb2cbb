// The rtnetlink implementation against the real kernel, inside a network
// namespace of the test's own (veth pairs and a TUN device stand in for the
// machine's interfaces).
#include "service/tunnel/netif_linux.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "common/clock.h"
#include "common/fs.h"
#include "service/tunnel/adapter.h"
#include "service/tunnel/default_interface.h"
#include "testing/spine/spine.h"

namespace orlix::tunnel {
namespace {

using namespace std::chrono_literals;

// The static makes unshare run once per process, so the tests here share one namespace and each
// has to delete the links it created. Threads and shell commands started afterwards inherit the
// namespace from the calling thread.
bool InOwnNamespace() {
  static const bool ok = ::unshare(CLONE_NEWNET) == 0;
  return ok;
}

// A failed ASSERT returns from this helper only. The calling test is marked as failed but runs on.
void Sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

// if_nametoindex gives 0 for an unknown name, which makes an id that tests as false.
InterfaceId Index(const char* name) { return InterfaceId{::if_nametoindex(name)}; }

net::Prefix P(const char* s) { return *net::Prefix::Parse(s); }
net::IpAddr A(const char* s) { return *net::IpAddr::Parse(s); }

class LinuxNetIfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so no command touches the machine's real
    // interfaces.
    if (!InOwnNamespace()) GTEST_SKIP() << "needs root for a network namespace of its own";
  }
  LinuxNetIf net;
};

// Matches on interface and destination only, whatever the next hop, and reports the metric of the
// first match. Without a match *metric stays as the caller set it.
bool HasRoute(NetIf& net, InterfaceId id, const net::Prefix& dst, uint32_t* metric = nullptr) {
  const auto routes = net.Routes(dst.addr.family()).value();
  for (const Route& r : routes) {
    if (r.interface_id == id && r.destination == dst) {
      if (metric) *metric = r.metric;
      return true;
    }
  }
  return false;
}

TEST_F(LinuxNetIfTest, LinksAddressesAndRoutes) {
  Sh("ip link add v0 type veth peer name v1 && ip link set v0 up && ip link set v1 up");
  InterfaceId v0 = Index("v0");
  ASSERT_TRUE(v0);
  EXPECT_EQ(net.Alias(v0).value(), "v0");
  EXPECT_EQ(net.Interface(v0)->admin_status, 1);
  auto gone = net.Alias(InterfaceId{99999});
  ASSERT_FALSE(gone);
  EXPECT_EQ(FindKind(gone.error()), kNotFoundKind);
  EXPECT_TRUE(HasSysCode(gone.error(), ENODEV)) << "the errno stays the system code";

  auto row = net.GetIpInterface(net::Family::kV4, v0).value();
  EXPECT_EQ(row.mtu, 1500u);
  EXPECT_EQ(row.metric, 0u);
  row.metric = 10;
  row.mtu = 1400;
  // The call succeeds although only the MTU takes effect. The requested metric of 10 is dropped,
  // as the read below shows.
  ASSERT_TRUE(net.SetIpInterface(net::Family::kV4, v0, row));
  auto back = net.GetIpInterface(net::Family::kV4, v0).value();
  EXPECT_EQ(back.mtu, 1400u);
  EXPECT_EQ(back.metric, 0u) << "Linux keeps no interface metric";

  ASSERT_TRUE(net.AddAddress(v0, P("192.0.2.1/24")));
  ASSERT_TRUE(net.AddAddress(v0, P("2001:db8::1/64")));
  EXPECT_EQ(FindKind(net.AddAddress(v0, P("192.0.2.1/24")).error()), kExistsKind);
  auto v4 = net.UnicastAddresses(net::Family::kV4).value();
  EXPECT_NE(std::find(v4.begin(), v4.end(), UnicastAddress{v0, P("192.0.2.1/24"), kDadPreferred}), v4.end());
  bool saw_v6 = false;
  const auto v6 = net.UnicastAddresses(net::Family::kV6).value();
  // Only interface and address are compared, unlike the IPv4 check above, because the kernel may
  // still be running duplicate address detection on a new IPv6 address and its state need not be
  // "preferred" yet.
  for (const auto& a : v6) saw_v6 |= a.interface_id == v0 && a.address == P("2001:db8::1/64");
  EXPECT_TRUE(saw_v6);

  // The route's metric is the kernel's priority, whatever the interface was given.
  ASSERT_TRUE(net.AddRoute(Route{v0, P("198.51.100.0/24"), A("0.0.0.0"), 5}));
  uint32_t metric = 0;
  ASSERT_TRUE(HasRoute(net, v0, P("198.51.100.0/24"), &metric));
  EXPECT_EQ(metric, 5u);
  auto twice = net.AddRoute(Route{v0, P("198.51.100.0/24"), A("0.0.0.0"), 5});
  ASSERT_FALSE(twice);
  EXPECT_EQ(FindKind(twice.error()), kExistsKind);
  EXPECT_TRUE(HasSysCode(twice.error(), EEXIST));
  // The gateway lies in the /24 of the address added above. The kernel refuses a next hop it
  // cannot reach, so this has to come after AddAddress and before DeleteAddress.
  ASSERT_TRUE(net.AddRoute(Route{v0, P("203.0.113.0/24"), A("192.0.2.254"), 0}));
  // The route was added with metric 5 and is deleted with 0, so a zero metric must not keep the
  // delete from matching.
  ASSERT_TRUE(net.DeleteRoute(Route{v0, P("198.51.100.0/24"), A("0.0.0.0"), 0}));
  EXPECT_FALSE(HasRoute(net, v0, P("198.51.100.0/24")));
  EXPECT_FALSE(net.DeleteRoute(Route{v0, P("203.0.113.0/24"), A("0.0.0.0"), 0}));  // other next hop
  ASSERT_TRUE(net.DeleteRoute(Route{v0, P("203.0.113.0/24"), A("192.0.2.254"), 0}));
  EXPECT_EQ(FindKind(net.DeleteRoute(Route{v0, P("203.0.113.0/24"), A("192.0.2.254"), 0}).error()), kNotFoundKind);

  ASSERT_TRUE(net.DeleteAddress(v0, P("192.0.2.1/24")));
  EXPECT_FALSE(net.DeleteAddress(v0, P("192.0.2.1/24")));
  // Deleting one end of a veth pair removes its peer too.
  Sh("ip link del v0");
}

TEST_F(LinuxNetIfTest, DefaultInterfaceFromTheMainTable) {
  // The addresses come before the default routes, because each gateway must be on a connected
  // subnet when its route is added.
  Sh("ip link add a0 type veth peer name a1 && ip link set a0 up && ip link set a1 up && "
     "ip link add b0 type veth peer name b1 && ip link set b0 up && ip link set b1 up && "
     "ip addr add 10.1.0.1/24 dev a0 && ip addr add 10.2.0.1/24 dev b0 && "
     "ip route add default via 10.1.0.254 dev a0 metric 100 && "
     "ip route add default via 10.2.0.254 dev b0 metric 50");
  // With nothing excluded the lower metric wins, 50 on b0 against 100 on a0. Excluding b0 below
  // leaves a0 as the only candidate.
  auto best = DefaultInterface(net, {});
  ASSERT_TRUE(best) << best.error().Text();
  EXPECT_EQ(best->name, "b0");
  EXPECT_EQ(best->id, Index("b0"));
  auto other = DefaultInterface(net, Index("b0"));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->name, "a0");
  Sh("ip link del a0 && ip link del b0");
  // The kernel drops a link's routes with the link, so no default route is left. This relies on
  // the other tests leaving none behind in the shared namespace.
  EXPECT_FALSE(DefaultInterface(net, {}));
}

TEST_F(LinuxNetIfTest, TunAdapterConfiguredAndCleared) {
  Sh(std::string("ip tuntap add dev ") + kAdapterName + " mode tun && ip link set " + kAdapterName + " up");
  RealClock clock;
  auto tun = WaitForAdapter(net, clock);
  ASSERT_TRUE(tun) << tun.error().Text();
  ASSERT_TRUE(ConfigureAdapter(net, clock, *tun));
  // The two /1 halves together cover all of IPv4. Each is more specific than a /0 route, so they
  // take the traffic without the existing default route being replaced.
  EXPECT_TRUE(HasRoute(net, *tun, P("0.0.0.0/1")));
  EXPECT_TRUE(HasRoute(net, *tun, P("128.0.0.0/1")));
  bool has_address = false;
  const auto v4 = net.UnicastAddresses(net::Family::kV4).value();
  for (const auto& a : v4) has_address |= a.interface_id == *tun;
  EXPECT_TRUE(has_address);
  EXPECT_EQ(net.GetIpInterface(net::Family::kV4, *tun)->metric, 0u);

  // A second round keeps what is there and adds nothing twice.
  ASSERT_TRUE(ConfigureAdapter(net, clock, *tun));
  ClearAdapter(net, *tun);
  const auto left_routes = net.Routes(std::nullopt).value();
  for (const Route& r : left_routes) {
    if (r.interface_id == *tun) {
      // Just the /1 routes are checked, since the kernel may keep routes of its own on a device
      // that is up.
      EXPECT_NE(r.destination.bits, 1) << r.destination.String();
    }
  }
  // Only the kernel's own link-local address may stay.
  const auto left_addresses = net.UnicastAddresses(std::nullopt).value();
  for (const auto& a : left_addresses) {
    if (a.interface_id == *tun) {
      // IPv6 link-local addresses lie in fe80::/10, so their first byte is 0xfe.
      EXPECT_TRUE(a.address.addr.Is6() && a.address.addr.Bytes16()[0] == 0xfe) << a.address.String();
    }
  }
  Sh(std::string("ip tuntap del dev ") + kAdapterName + " mode tun");
  auto absent = net.AdapterNamed(kAdapterName);
  ASSERT_FALSE(absent);
  EXPECT_EQ(FindKind(absent.error()), kNotFoundKind);
}

TEST_F(LinuxNetIfTest, RouteChangesAreNotified) {
  Sh("ip link add n0 type veth peer name n1 && ip link set n0 up && ip link set n1 up");
  std::mutex mu;
  std::condition_variable cv;
  std::vector<RouteNotification> seen;
  auto sub = net.NotifyRouteChanges([&](const RouteNotification& n) {
    std::lock_guard lock(mu);
    // Bringing the links up can make the kernel add routes of its own, and their notifications
    // would upset the indexes checked below.
    if (n.route.destination == P("198.18.0.0/15")) seen.push_back(n);
    cv.notify_all();
  });
  ASSERT_TRUE(sub);
  Sh("ip route add 198.18.0.0/15 dev n0 metric 3 && ip route del 198.18.0.0/15 dev n0");
  std::unique_lock lock(mu);
  // Both changes may have arrived before the wait starts. The predicate is checked first, so an
  // earlier notify is not lost.
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return seen.size() >= 2; }));
  EXPECT_EQ(seen[0].change, RouteChange::kAdded);
  EXPECT_EQ(seen[0].route.interface_id, Index("n0"));
  EXPECT_EQ(seen[0].route.metric, 3u);
  EXPECT_EQ(seen[1].change, RouteChange::kDeleted);
  // The lock must be released before the reset: the reader thread may be in the callback waiting
  // for this mutex, and joining it while holding the mutex would deadlock.
  lock.unlock();
  sub->reset();  // joins the reader
  Sh("ip link del n0");
}

TEST_F(LinuxNetIfTest, DnsWithoutResolvedIsALoggedNoOp) {
  Sh("ip link add r0 type veth peer name r1");
  if (std::system("test -e /run/systemd/resolve/resolv.conf") == 0) GTEST_SKIP() << "systemd-resolved runs here";
  EXPECT_TRUE(net.SetDns(net::Family::kV4, Index("r0"), {A("10.211.73.2")}, {}));
  // Setting DNS may do nothing here, but an interface that does not exist is still reported as an
  // error.
  EXPECT_FALSE(net.SetDns(net::Family::kV4, InterfaceId{99999}, {A("10.211.73.2")}, {}));
  Sh("ip link del r0");
}

TEST_F(LinuxNetIfTest, DnsWithoutResolvedGoesToTheResolverSettings) {
  if (std::system("test -e /run/systemd/resolve/resolv.conf") == 0) GTEST_SKIP() << "systemd-resolved runs here";
  spine::TempDir dir;
  const std::string home = "nameserver 192.168.1.1\n";
  ASSERT_TRUE(fs::WriteFileAtomic(dir.path() / "resolv.conf", home));
  // Both the file and the saved state live in the temporary directory, so the machine's own
  // resolver settings stay untouched. Declared before the NetIf that gets a pointer to it, the
  // object also outlives it.
  ResolvConf resolv({.file = dir.path() / "resolv.conf", .state_dir = dir.path()});
  LinuxNetIf with_settings{&resolv};
  Sh("ip link add r0 type veth peer name r1");
  ASSERT_TRUE(with_settings.SetDns(net::Family::kV4, Index("r0"), {A("10.211.73.2")}, {}));
  // The leading newline checks that the server stands on a line of its own at the end. What
  // precedes it is left open.
  EXPECT_TRUE(fs::ReadFile(dir.path() / "resolv.conf", 4096)->ends_with("\nnameserver 10.211.73.2\n"));
  // Clearing the adapter clears both families; the first puts the file back.
  ASSERT_TRUE(with_settings.SetDns(net::Family::kV4, Index("r0"), {}, {}));
  // The file is already restored at this point, so clearing the second family must succeed and
  // leave the original content as it is.
  ASSERT_TRUE(with_settings.SetDns(net::Family::kV6, Index("r0"), {}, {}));
  EXPECT_EQ(fs::ReadFile(dir.path() / "resolv.conf", 4096).value_or(""), home);
  Sh("ip link del r0");
}

}  // namespace
}  // namespace orlix::tunnel
