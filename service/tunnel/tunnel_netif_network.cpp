/*
 * Hands the manager's network operations to free functions, supplying the NetIf, clock or resolver
 * each one needs. Route changes are converted here from the NetIf's notification to the manager's
 * RouteEvent.
 */
#include "service/tunnel/tunnel_netif_network.h"

#include "service/tunnel/adapter.h"
#include "service/tunnel/default_interface.h"
#include "service/tunnel/pin.h"

namespace orlix::tunnel {
namespace {

class Watch final : public RouteWatch {
 public:
  // Owning the subscription ties it to the RouteWatch the manager holds: destroying the watch
  // destroys the subscription.
  explicit Watch(std::unique_ptr<RouteSubscription> subscription) : subscription_(std::move(subscription)) {}

 private:
  std::unique_ptr<RouteSubscription> subscription_;
};

}  // namespace

// The tunnel:: qualifier is needed: inside the member, the bare name would find the member itself.
Result<InterfaceId> NetifNetwork::AdapterId() { return tunnel::AdapterId(net_); }

Result<InterfaceId> NetifNetwork::WaitForAdapter() { return tunnel::WaitForAdapter(net_, clock_); }

Result<void> NetifNetwork::ConfigureAdapter(InterfaceId adapter) {
  return tunnel::ConfigureAdapter(net_, clock_, adapter);
}

void NetifNetwork::ClearAdapter(InterfaceId adapter) { tunnel::ClearAdapter(net_, adapter); }

void NetifNetwork::LogAdapterState(InterfaceId adapter) { tunnel::LogAdapterState(net_, adapter); }

Result<PhysicalInterface> NetifNetwork::DefaultInterface(InterfaceId exclude) {
  return tunnel::DefaultInterface(net_, exclude);
}

Result<std::vector<json::Value>> NetifNetwork::PinServers(const std::vector<json::Value>& outbounds,
                                                          xcfg::BuildOptions& options) {
  return tunnel::PinServers(resolver_, outbounds, options);
}

Result<std::unique_ptr<RouteWatch>> NetifNetwork::NotifyRouteChange(std::function<void(const RouteEvent&)> handler) {
  auto subscription = net_.NotifyRouteChanges([handler = std::move(handler)](const RouteNotification& n) {
    // The prefix length comes from the destination, so a default route arrives with prefix_length
    // 0.
    handler(RouteEvent{true, n.route.destination.bits, n.route.interface_id});
  });
  if (!subscription) return Fail(subscription.error());
  return std::unique_ptr<RouteWatch>(std::make_unique<Watch>(std::move(*subscription)));
}

}  // namespace orlix::tunnel
