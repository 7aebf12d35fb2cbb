#pragma once
// The tunnel manager of the service program, with this platform's engine,
// network configuration and filter set.

#include <filesystem>
#include <memory>
#include <string>

#include "common/clock.h"
#include "engine/instance.h"
#include "service/components/components.h"

namespace orlix::tunnel {

// The network configuration keeps what it must undo after a crash in
// `state_dir`; `clock` outlives the returned manager.
std::unique_ptr<server::TunnelManager> NewSystemManager(std::string engine_log_path,
                                                        const std::filesystem::path& state_dir,
                                                        engine::InstanceOptions engine_options, Clock& clock);

}  // namespace orlix::tunnel
