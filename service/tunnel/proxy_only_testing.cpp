/*
 * Serves a tunnel that runs as a proxy alone: server pinning does its real work with the given
 * resolver, while the adapter, route and kill switch calls that return a result fail with a fixed
 * message.
 */
#include "service/tunnel/proxy_only_testing.h"

#include "service/tunnel/pin.h"

namespace orlix::tunnel {
namespace {

constexpr const char* kNoTun = "the full tunnel is not available on this platform";

}  // namespace

Result<InterfaceId> ProxyOnlyNetwork::AdapterId() { return Fail(kNoTun); }
Result<InterfaceId> ProxyOnlyNetwork::WaitForAdapter() { return Fail(kNoTun); }
Result<void> ProxyOnlyNetwork::ConfigureAdapter(InterfaceId) { return Fail(kNoTun); }
Result<PhysicalInterface> ProxyOnlyNetwork::DefaultInterface(InterfaceId) { return Fail(kNoTun); }

Result<std::vector<json::Value>> ProxyOnlyNetwork::PinServers(const std::vector<json::Value>& outbounds,
                                                              xcfg::BuildOptions& options) {
  // The qualifier is needed, as the plain name would find this two-argument member and not the
  // free function.
  return tunnel::PinServers(resolver_, outbounds, options);
}

// The handler is dropped without ever being called.
Result<std::unique_ptr<RouteWatch>> ProxyOnlyNetwork::NotifyRouteChange(std::function<void(const RouteEvent&)>) {
  return Fail(kNoTun);
}

constexpr const char* kNoKillSwitch = "the kill switch is not available on this platform";

Result<void> NoFilters::Enable(InterfaceId, bool, std::span<const net::IpAddr>) { return Fail(kNoKillSwitch); }
Result<void> NoFilters::Block(std::span<const net::IpAddr>) { return Fail(kNoKillSwitch); }

}  // namespace orlix::tunnel
