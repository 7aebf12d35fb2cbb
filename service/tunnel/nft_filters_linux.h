#pragma once
// The Linux kill switch behind the tunnel manager's Filters seam.

#include <cstdint>
#include <memory>

#include "service/tunnel/tunnel_network.h"

namespace orlix::tunnel {

// `service_mark` is the packet mark the engine puts on its own sockets.
std::unique_ptr<Filters> NewNftFilters(uint32_t service_mark);

}  // namespace orlix::tunnel
