#pragma once
// The platform's network configuration and filter set for the manager.

#include <memory>

#include "common/clock.h"
#include "service/tunnel/tunnel_network.h"

namespace orlix::tunnel {

struct PlatformParts {
  virtual ~PlatformParts() = default;
  Network* network = nullptr;
  Filters* filters = nullptr;
};

std::unique_ptr<PlatformParts> NewPlatformParts(Clock& clock);

}  // namespace orlix::tunnel
