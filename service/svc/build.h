#pragma once
// The server as both service mode and console mode build it.

#include <filesystem>
#include <memory>

#include "common/clock.h"
#include "common/error.h"
#include "service/server/server.h"

namespace orlix::svc {

// Program folder, engine asset setting, engine log, the components and the
// server record, then Init. `clock` outlives the server.
Result<std::unique_ptr<server::Server>> BuildServer(const std::filesystem::path& data_dir, Clock& clock);

// Sets a variable of this process's environment.
void SetEnv(const char* name, const std::string& value);

}  // namespace orlix::svc
