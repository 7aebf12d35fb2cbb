#pragma once
// The platform's network configuration and filter set for the manager.

#include <filesystem>
#include <memory>

#include "common/clock.h"
#include "service/tunnel/tunnel_network.h"

namespace orlix::tunnel {

struct PlatformParts {
  virtual ~PlatformParts() = default;
  Network* network = nullptr;
  Filters* filters = nullptr;
};

// `state_dir` keeps what the network configuration must undo after a crash.
std::unique_ptr<PlatformParts> NewPlatformParts(const std::filesystem::path& state_dir, Clock& clock);

}  // namespace orlix::tunnel
