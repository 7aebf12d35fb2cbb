#pragma once
// The network configuration on the Windows IP helper API.

#include "service/tunnel/netif.h"

namespace orlix::tunnel {

class WindowsNetIf final : public NetIf {
 public:
  Result<Luid> LuidFromGuid(const GuidBytes& guid) override;
  Result<Luid> LuidFromIndex(uint32_t index) override;
  Result<std::string> Alias(Luid luid) override;
  Result<InterfaceInfo> Interface(Luid luid) override;
  Result<IpInterface> GetIpInterface(net::Family family, Luid luid) override;
  Result<void> SetIpInterface(net::Family family, Luid luid, const IpInterface& row) override;
  Result<std::vector<UnicastAddress>> UnicastAddresses(std::optional<net::Family> family) override;
  Result<void> AddAddress(Luid luid, const net::Prefix& address) override;
  Result<void> DeleteAddress(Luid luid, const net::Prefix& address) override;
  Result<std::vector<Route>> Routes(std::optional<net::Family> family) override;
  Result<void> AddRoute(const Route& route) override;
  Result<void> DeleteRoute(const Route& route) override;
  // SetInterfaceDnsSettings where the system has it (Windows 10 2004 and
  // later), else the interface's "NameServer" value in the registry.
  Result<void> SetDns(net::Family family, Luid luid, const std::vector<net::IpAddr>& servers,
                      const std::vector<std::string>& domains) override;
  Result<std::unique_ptr<RouteSubscription>> NotifyRouteChanges(
      std::function<void(const RouteNotification&)> callback) override;
};

}  // namespace orlix::tunnel
