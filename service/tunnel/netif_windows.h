#pragma once
// The network configuration on the Windows IP helper API. An interface's id
// is its NET_LUID.

#include <array>
#include <cstdint>
#include <string_view>

#include "service/tunnel/netif.h"

namespace orlix::tunnel {

// The GUID, as its 16 in-memory bytes, that the TUN driver creates the
// adapter named `name` with: the MD5 digest of the name.
std::array<uint8_t, 16> AdapterGuid(std::string_view name);

class WindowsNetIf final : public NetIf {
 public:
  // The adapter whose GUID is AdapterGuid(name).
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
  // SetInterfaceDnsSettings where the system has it (Windows 10 2004 and
  // later), else the interface's "NameServer" value in the registry.
  Result<void> SetDns(net::Family family, InterfaceId id, const std::vector<net::IpAddr>& servers,
                      const std::vector<std::string>& domains) override;
  Result<std::unique_ptr<RouteSubscription>> NotifyRouteChanges(
      std::function<void(const RouteNotification&)> callback) override;
};

}  // namespace orlix::tunnel
