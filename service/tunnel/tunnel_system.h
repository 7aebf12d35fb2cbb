#pragma once
// The tunnel manager of the service program, with this platform's engine,
// network configuration and filter set.

#include <memory>
#include <string>

#include "common/clock.h"
#include "service/server/components.h"

namespace orlix::tunnel {

// `clock` outlives the returned manager.
std::unique_ptr<server::TunnelManager> NewSystemManager(std::string engine_log_path, Clock& clock);

}  // namespace orlix::tunnel
