#pragma once
// The manager's network and kill switch for a proxy-mode tunnel alone, with no
// TUN adapter and no filters, for benchmarks that touch neither the system's
// network configuration nor its firewall.

#include "common/net/resolver.h"
#include "service/tunnel/tunnel_network.h"

namespace orlix::tunnel {

// Proxy mode only: servers are pinned with the resolver, and everything the
// full tunnel needs fails with a clear error.
class ProxyOnlyNetwork final : public Network {
 public:
  explicit ProxyOnlyNetwork(net::Resolver& resolver) : resolver_(resolver) {}

  Result<InterfaceId> AdapterId() override;
  Result<InterfaceId> WaitForAdapter() override;
  Result<void> ConfigureAdapter(InterfaceId) override;
  void ClearAdapter(InterfaceId) override {}
  void LogAdapterState(InterfaceId) override {}
  Result<PhysicalInterface> DefaultInterface(InterfaceId) override;
  Result<std::vector<json::Value>> PinServers(const std::vector<json::Value>& outbounds,
                                              xcfg::BuildOptions& options) override;
  Result<std::unique_ptr<RouteWatch>> NotifyRouteChange(std::function<void(const RouteEvent&)> handler) override;

 private:
  net::Resolver& resolver_;
};

// A kill switch that refuses to be turned on.
class NoFilters final : public Filters {
 public:
  Result<void> Enable(InterfaceId, bool, std::span<const net::IpAddr>) override;
  Result<void> Block(std::span<const net::IpAddr>) override;
  void Disable() override {}
};

}  // namespace orlix::tunnel
