/*
 * Assembles the Windows network configuration and the WFP filter set, and exposes them to the
 * manager through the two base pointers.
 */
#include "common/net/resolver.h"
#include "service/tunnel/netif_windows.h"
#include "service/tunnel/tunnel_filters.h"
#include "service/tunnel/tunnel_netif_network.h"
#include "service/tunnel/tunnel_system_parts.h"
#include "service/wfp/api_windows.h"
#include "service/wfp/identity_windows.h"

namespace orlix::tunnel {
namespace {

struct WindowsParts final : PlatformParts {
  explicit WindowsParts(Clock& clock) : net_network(netif, clock, resolver) {
    // Both pointers lead to members of this same object, so they hold only as long as it lives.
    network = &net_network;
    filters = &wfp_filters;
  }
  // Order matters: net_network takes netif and resolver, firewall takes api and identity, and
  // wfp_filters takes firewall.
  WindowsNetIf netif;
  net::SystemResolver resolver;
  NetifNetwork net_network;
  wfp::WindowsApi api;
  wfp::ProcessIdentity identity;
  wfp::Firewall firewall{api, identity};
  WfpFilters wfp_filters{firewall};
};

}  // namespace

std::unique_ptr<PlatformParts> NewPlatformParts(const std::filesystem::path&, Clock& clock) {
  return std::make_unique<WindowsParts>(clock);
}

}  // namespace orlix::tunnel
