#include "common/net/resolver.h"
#include "engine/core/dialer.h"
#include "service/nft/tunnel_filters.h"
#include "service/tunnel/adapter.h"
#include "service/tunnel/netif_linux.h"
#include "service/tunnel/tunnel_netif_network.h"
#include "service/tunnel/tunnel_system_parts.h"

namespace orlix::tunnel {
namespace {

// The full tunnel on rtnetlink and the kill switch on nftables; the engine's
// interface-bound sockets carry the mark the kill switch lets through.
struct LinuxParts final : PlatformParts {
  explicit LinuxParts(Clock& clock) : net_network(netif, clock, resolver) {
    network = &net_network;
    filters = nft_filters.get();
  }
  LinuxNetIf netif{{{AdapterGuid(), kAdapterName}}};
  net::SystemResolver resolver;
  NetifNetwork net_network;
  std::unique_ptr<Filters> nft_filters = nft::NewTunnelFilters(engine::kBoundSocketMark);
};

}  // namespace

std::unique_ptr<PlatformParts> NewPlatformParts(Clock& clock) { return std::make_unique<LinuxParts>(clock); }

}  // namespace orlix::tunnel
