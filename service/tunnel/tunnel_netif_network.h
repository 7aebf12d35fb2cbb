#pragma once
// The manager's network operations on a NetIf (the IP helper API on Windows,
// rtnetlink on Linux, the model in tests) and a name resolver for server pinning.

#include "common/clock.h"
#include "common/net/resolver.h"
#include "service/tunnel/netif.h"
#include "service/tunnel/tunnel_network.h"

namespace orlix::tunnel {

class NetifNetwork final : public Network {
 public:
  // All three outlive this object.
  NetifNetwork(NetIf& net, Clock& clock, net::Resolver& resolver) : net_(net), clock_(clock), resolver_(resolver) {}

  Result<InterfaceId> AdapterId() override;
  Result<InterfaceId> WaitForAdapter() override;
  Result<void> ConfigureAdapter(InterfaceId adapter) override;
  void ClearAdapter(InterfaceId adapter) override;
  void LogAdapterState(InterfaceId adapter) override;
  Result<PhysicalInterface> DefaultInterface(InterfaceId exclude) override;
  Result<std::vector<json::Value>> PinServers(const std::vector<json::Value>& outbounds,
                                              xcfg::BuildOptions& options) override;
  Result<std::unique_ptr<RouteWatch>> NotifyRouteChange(std::function<void(const RouteEvent&)> handler) override;

 private:
  NetIf& net_;
  Clock& clock_;
  net::Resolver& resolver_;
};

}  // namespace orlix::tunnel
