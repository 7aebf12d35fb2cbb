#include "service/tunnel/tunnel_netif_network.h"

#include "service/tunnel/adapter.h"
#include "service/tunnel/default_interface.h"
#include "service/tunnel/pin.h"

namespace orlix::tunnel {
namespace {

class Watch final : public RouteWatch {
 public:
  explicit Watch(std::unique_ptr<RouteSubscription> subscription) : subscription_(std::move(subscription)) {}

 private:
  std::unique_ptr<RouteSubscription> subscription_;
};

}  // namespace

Result<uint64_t> NetifNetwork::AdapterLuid() { return tunnel::AdapterLuid(net_); }

Result<uint64_t> NetifNetwork::WaitForAdapter() { return tunnel::WaitForAdapter(net_, clock_); }

Result<void> NetifNetwork::ConfigureAdapter(uint64_t luid) { return tunnel::ConfigureAdapter(net_, clock_, luid); }

void NetifNetwork::ClearAdapter(uint64_t luid) { tunnel::ClearAdapter(net_, luid); }

void NetifNetwork::LogAdapterState(uint64_t luid) { tunnel::LogAdapterState(net_, luid); }

Result<PhysicalInterface> NetifNetwork::DefaultInterface(uint64_t exclude_luid) {
  return tunnel::DefaultInterface(net_, exclude_luid);
}

Result<std::vector<json::Value>> NetifNetwork::PinServers(const std::vector<json::Value>& outbounds,
                                                          xcfg::BuildOptions& options) {
  return tunnel::PinServers(resolver_, outbounds, options);
}

Result<std::unique_ptr<RouteWatch>> NetifNetwork::NotifyRouteChange(std::function<void(const RouteEvent&)> handler) {
  auto subscription = net_.NotifyRouteChanges([handler = std::move(handler)](const RouteNotification& n) {
    handler(RouteEvent{true, n.route.destination.bits, n.route.luid});
  });
  if (!subscription) return Fail(subscription.error());
  return std::unique_ptr<RouteWatch>(std::make_unique<Watch>(std::move(*subscription)));
}

}  // namespace orlix::tunnel
