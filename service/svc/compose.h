#pragma once
// Which concrete component serves behind each interface of the server.

#include <filesystem>
#include <memory>

#include "common/clock.h"
#include "engine/instance.h"
#include "service/ping/ping.h"
#include "service/components/components.h"

namespace orlix::svc {

struct Composition {
  std::unique_ptr<server::TunnelManager> tunnel;
  std::unique_ptr<server::LatencyProbe> probe;
  server::ComponentFactories factories;
};

// What the components are made with besides the clock.
struct CompositionSettings {
  std::filesystem::path data_dir;  // where the components keep their files
  std::filesystem::path engine_log;
  engine::InstanceOptions engine;  // for every engine instance of the service
  ping::Options probe;             // the latency probe's check endpoint
};

// The components of the service program; `clock` outlives them.
Composition Compose(const CompositionSettings& settings, Clock& clock);

// Removes the service's TUN adapter, if one exists ("uninstall").
Result<void> RemoveTunAdapter();

}  // namespace orlix::svc
