#pragma once
// The network configuration on Linux: rtnetlink for links, addresses, routes
// and route notifications; systemd-resolved for per-interface DNS when it
// runs, else the system's resolver settings (resolv_conf_linux). An
// interface's id is its index; Linux keeps no interface metric, so a route's
// metric is all there is of its cost.

#include <string>

#include "service/tunnel/netif.h"
#include "service/tunnel/resolv_conf_linux.h"

namespace orlix::tunnel {

class LinuxNetIf final : public NetIf {
 public:
  // Without systemd-resolved DNS goes to `resolv_conf`, which outlives this;
  // without either it is left as it is.
  explicit LinuxNetIf(ResolvConf* resolv_conf = nullptr);

  // The TUN device of that name.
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
  ResolvConf* resolv_conf_;
};

}  // namespace orlix::tunnel
