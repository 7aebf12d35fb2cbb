#pragma once
// The physical interface the engine's own connections leave through, outside
// the tunnel; TunnelManager::PhysicalInterface() reports its name.

#include <string>

#include "service/tunnel/interface_id.h"

namespace orlix::tunnel {

struct PhysicalInterface {
  std::string name;  // the friendly name (alias)
  InterfaceId id;
  bool operator==(const PhysicalInterface&) const = default;
};

}  // namespace orlix::tunnel
