#include "common/net/resolver.h"
#include "engine/core/dialer.h"
#include "service/tunnel/adapter.h"
#include "service/tunnel/netif_linux.h"
#include "service/tunnel/nft_filters_linux.h"
#include "service/tunnel/resolv_conf_linux.h"
#include "service/tunnel/tunnel_netif_network.h"
#include "service/tunnel/tunnel_system_parts.h"

namespace orlix::tunnel {
namespace {

// The full tunnel on rtnetlink and the kill switch on nftables; the engine's
// interface-bound sockets carry the mark the kill switch lets through.
struct LinuxParts final : PlatformParts {
  LinuxParts(const std::filesystem::path& state_dir, Clock& clock)
      : resolv_conf({.state_dir = state_dir, .resolvconf = ResolvConf::FindResolvconf()}),
        net_network(netif, clock, resolver) {
    network = &net_network;
    filters = nft_filters.get();
    // A service that ended with the tunnel up left the system's resolver
    // pointed at it.
    resolv_conf.Restore();
  }
  ResolvConf resolv_conf;
  LinuxNetIf netif{&resolv_conf};
  net::SystemResolver resolver;
  NetifNetwork net_network;
  std::unique_ptr<Filters> nft_filters = NewNftFilters(engine::kBoundSocketMark);
};

}  // namespace

std::unique_ptr<PlatformParts> NewPlatformParts(const std::filesystem::path& state_dir, Clock& clock) {
  return std::make_unique<LinuxParts>(state_dir, clock);
}

}  // namespace orlix::tunnel
