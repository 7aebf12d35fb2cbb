#pragma once
// The physical interface the engine's own connections leave through, outside
// the tunnel; TunnelManager::PhysicalInterface() reports its name.

#include <cstdint>
#include <string>

namespace orlix::tunnel {

struct PhysicalInterface {
  std::string name;  // the friendly name (alias)
  uint64_t luid = 0;
  bool operator==(const PhysicalInterface&) const = default;
};

}  // namespace orlix::tunnel
