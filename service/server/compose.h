#pragma once
// Which concrete component serves behind each interface of the server.

#include <filesystem>
#include <memory>

#include "common/clock.h"
#include "service/server/components.h"

namespace orlix::server {

struct Composition {
  std::unique_ptr<TunnelManager> tunnel;
  std::unique_ptr<LatencyProbe> probe;
  ComponentFactories factories;
};

// The components of the service program, keeping their files in `data_dir`;
// `clock` outlives them.
Composition Compose(const std::filesystem::path& data_dir, const std::filesystem::path& engine_log, Clock& clock);

// Removes the service's TUN adapter, if one exists ("uninstall").
Result<void> RemoveTunAdapter();

}  // namespace orlix::server
