#pragma once
// Server pinning: before the tunnel is up, every server host name in the
// outbounds is resolved through the physical network and replaced by its
// first IPv4 address, so that the engine never needs DNS to reach a server
// and the routes can send server traffic around the tunnel.

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/net/resolver.h"
#include "service/xcfg/build.h"

namespace orlix::tunnel {

// An IP literal alone in its canonical form; otherwise the IPv4 results of a
// lookup (IPv4-mapped ones in dotted form) in the resolver's order. A failed
// lookup gives an empty list.
std::vector<std::string> Resolve(net::Resolver& resolver, std::string_view host);

// Rewrites the "address" of every object under "settings" > "vnext" and
// "settings" > "servers", records host name to address in options.Hosts and
// every server address in options.ServerIPs. Fails with "cannot resolve
// server %s" for a name without IPv4 addresses, unless options.Hosts came
// with an address for it, which it then keeps.
Result<std::vector<json::Value>> PinServers(net::Resolver& resolver, const std::vector<json::Value>& outbounds,
                                            xcfg::BuildOptions& options);

}  // namespace orlix::tunnel
