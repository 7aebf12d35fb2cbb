#pragma once
// The physical interface the engine's own connections leave through: the
// connected interface of the cheapest IPv4 default route, the TUN adapter
// left out.

#include <string>

#include "common/error.h"
#include "service/tunnel/netif.h"
#include "service/tunnel/physical_interface.h"

namespace orlix::tunnel {

// Among IPv4 default routes not on `exclude` whose interface row says
// connected, the smallest route metric plus interface metric wins, the first
// in table order on a tie. Fails with "no internet connection (no default
// route)" when none qualifies.
Result<PhysicalInterface> DefaultInterface(NetIf& net, InterfaceId exclude);

}  // namespace orlix::tunnel
