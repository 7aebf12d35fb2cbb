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

  Result<uint64_t> AdapterLuid() override;
  Result<uint64_t> WaitForAdapter() override;
  Result<void> ConfigureAdapter(uint64_t luid) override;
  void ClearAdapter(uint64_t) override {}
  void LogAdapterState(uint64_t) override {}
  Result<PhysicalInterface> DefaultInterface(uint64_t exclude_luid) override;
  Result<std::vector<json::Value>> PinServers(const std::vector<json::Value>& outbounds,
                                              xcfg::BuildOptions& options) override;
  Result<std::unique_ptr<RouteWatch>> NotifyRouteChange(std::function<void(const RouteEvent&)> handler) override;

 private:
  net::Resolver& resolver_;
};

// A kill switch that refuses to be turned on.
class NoFilters final : public Filters {
 public:
  Result<void> Enable(uint64_t, bool, std::span<const net::IpAddr>) override;
  Result<void> Block(std::span<const net::IpAddr>) override;
  void Disable() override {}
};

}  // namespace orlix::tunnel
