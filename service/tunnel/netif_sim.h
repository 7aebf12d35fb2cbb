#pragma once
// A model of the machine's network as the IP helper API shows it, for tests
// of the tunnel: interfaces with id, alias, GUID, connected state and
// per-family metric and MTU;
// per-family unicast addresses with their duplicate-address-detection state;
// routes with metrics in table order; DNS servers per interface and family;
// route-change notifications delivered on a thread of the model; and
// failures injected into any call, with the API's Windows codes and wording
// and the seam's kinds. Thread-safe.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "service/tunnel/iphelper_error.h"
#include "service/tunnel/netif.h"

namespace orlix::tunnel {

class SimNetwork final : public NetIf {
 public:
  struct InterfaceSetup {
    InterfaceId id;
    std::string alias;
    std::string adapter_name;  // the name a TUN adapter was created under; empty for others
    bool connected = true;
    bool has_v6 = true;  // whether an IPv6 interface row exists
    uint32_t metric_v4 = 25;
    uint32_t metric_v6 = 25;
    uint32_t mtu = 1500;
    // The state new addresses start in (a freshly created adapter's are
    // tentative for a while).
    int new_address_dad = kDadPreferred;
    // An adapter that appears late: this many lookups of it by name fail
    // as "not found" before it answers.
    int hidden_lookups = 0;
  };

  enum class Op {
    kAdapterNamed,
    kAlias,
    kInterface,
    kGetIpInterface,
    kSetIpInterface,
    kUnicastAddresses,
    kAddAddress,
    kDeleteAddress,
    kRoutes,
    kAddRoute,
    kDeleteRoute,
    kSetDns,
  };

  SimNetwork();
  ~SimNetwork() override;

  // The machine's side: interfaces come and go, cables are plugged.
  void AddInterface(const InterfaceSetup& setup);
  // Its addresses and routes go with it (route deletions are notified).
  void RemoveInterface(InterfaceId id);
  void SetConnected(InterfaceId id, bool connected);
  void SetInterfaceMetric(net::Family family, InterfaceId id, uint32_t metric);
  void SetDadState(InterfaceId id, const net::IpAddr& address, int dad_state);

  // The next `times` calls of `op` fail with the Windows error `code`.
  void FailNext(Op op, long code, int times = 1);
  // The next `times` adds of a route to `destination` with this next hop fail.
  void FailRouteAdd(const net::Prefix& destination, const net::IpAddr& next_hop, long code, int times = 1);
  // How often `op` was called.
  int Calls(Op op) const;

  // Inspection.
  std::vector<UnicastAddress> AddressesOf(InterfaceId id) const;
  std::vector<Route> RoutesOf(InterfaceId id) const;
  std::vector<net::IpAddr> DnsServers(net::Family family, InterfaceId id) const;
  std::vector<std::string> DnsDomains(net::Family family, InterfaceId id) const;
  std::optional<IpInterface> Row(net::Family family, InterfaceId id) const;
  // Blocks until every notification raised so far has been delivered.
  void WaitForNotifications();

  Result<InterfaceId> AdapterNamed(const std::string& name) override;
  Result<std::string> Alias(InterfaceId id) override;
  Result<InterfaceInfo> Interface(InterfaceId id) override;
  Result<IpInterface> GetIpInterface(net::Family family, InterfaceId id) override;
  Result<void> SetIpInterface(net::Family family, InterfaceId id, const IpInterface& row) override;
  Result<std::vector<UnicastAddress>> UnicastAddresses(std::optional<net::Family> family) override;
  Result<void> AddAddress(InterfaceId id, const net::Prefix& address) override;
  Result<void> DeleteAddress(InterfaceId id, const net::Prefix& address) override;
  Result<std::vector<Route>> Routes(std::optional<net::Family> family) override;
  Result<void> AddRoute(const Route& route) override;
  Result<void> DeleteRoute(const Route& route) override;
  Result<void> SetDns(net::Family family, InterfaceId id, const std::vector<net::IpAddr>& servers,
                      const std::vector<std::string>& domains) override;
  Result<std::unique_ptr<RouteSubscription>> NotifyRouteChanges(
      std::function<void(const RouteNotification&)> callback) override;

 private:
  struct Iface {
    InterfaceSetup setup;
    IpInterface rows[2];
    std::vector<net::IpAddr> dns[2];
    std::vector<std::string> domains[2];
  };
  struct RouteFailure {
    net::Prefix destination;
    net::IpAddr next_hop;
    long code;
    int times;
  };
  class Subscription;

  std::optional<Error> injected(Op op);
  Iface* find(InterfaceId id);
  const Iface* find(InterfaceId id) const;
  void notifyLocked(RouteChange change, const Route& route);
  void unsubscribe(uint64_t id);
  void deliverLoop();

  mutable std::mutex mu_;
  std::map<InterfaceId, Iface> ifaces_;
  std::vector<UnicastAddress> addresses_;
  std::vector<Route> routes_;  // table order
  std::map<Op, std::pair<long, int>> failures_;
  std::vector<RouteFailure> route_failures_;
  std::map<Op, int> calls_;

  // Notifications: a queue drained by one delivery thread.
  std::map<uint64_t, std::function<void(const RouteNotification&)>> subscribers_;
  uint64_t next_subscriber_ = 1;
  uint64_t delivering_ = 0;  // the subscriber whose callback runs now
  std::deque<RouteNotification> queue_;
  bool stopping_ = false;
  std::condition_variable cv_;
  std::thread delivery_;
};

// The Windows wording of the codes the model returns.
Error SimError(long code);

}  // namespace orlix::tunnel
