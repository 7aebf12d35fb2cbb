#include "common/net/resolver.h"
#include "service/tunnel/tunnel_netif_network.h"
#include "service/tunnel/tunnel_system_parts.h"

namespace orlix::tunnel {
namespace {

// Linux runs proxy mode; the full tunnel needs a network layer it lacks yet.
struct LinuxParts final : PlatformParts {
  LinuxParts() {
    network = &proxy_only;
    filters = &no_filters;
  }
  net::SystemResolver resolver;
  ProxyOnlyNetwork proxy_only{resolver};
  NoFilters no_filters;
};

}  // namespace

std::unique_ptr<PlatformParts> NewPlatformParts(Clock&) { return std::make_unique<LinuxParts>(); }

}  // namespace orlix::tunnel
