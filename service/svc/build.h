#pragma once
// The server as both service mode and console mode build it.

#include <filesystem>
#include <memory>

#include "common/clock.h"
#include "common/error.h"
#include "service/server/server.h"

namespace orlix::svc {

// Program folder, engine log, the components and the server record, then
// Init. `clock` outlives the server.
Result<std::unique_ptr<server::Server>> BuildServer(const std::filesystem::path& data_dir, Clock& clock);

}  // namespace orlix::svc
