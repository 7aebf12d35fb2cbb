/*
 * Scans the IPv4 routes once and keeps the cheapest usable default route, then looks up its
 * interface's name.
 */
#include "service/tunnel/default_interface.h"

#include <optional>

namespace orlix::tunnel {

Result<PhysicalInterface> DefaultInterface(NetIf& net, InterfaceId exclude) {
  auto routes = net.Routes(net::Family::kV4);
  if (!routes) return Fail(routes.error());
  std::optional<Route> best;
  uint64_t best_cost = 0;
  for (const Route& r : *routes) {
    // A prefix length of 0 is a default route; the tunnel's own /1 halves fail this test as well.
    if (r.destination.bits != 0 || r.interface_id == exclude) continue;
    auto row = net.GetIpInterface(net::Family::kV4, r.interface_id);
    if (!row || !row->connected) continue;
    // Widened before adding, so large metrics cannot wrap around and look cheap.
    uint64_t cost = uint64_t{r.metric} + row->metric;
    if (!best || cost < best_cost) {
      best = r;
      best_cost = cost;
    }
  }
  if (!best) return Fail("no internet connection (no default route)");
  auto alias = net.Alias(best->interface_id);
  if (!alias) return Fail(alias.error());
  return PhysicalInterface{*alias, best->interface_id};
}

}  // namespace orlix::tunnel
