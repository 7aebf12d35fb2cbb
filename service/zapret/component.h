#pragma once
// The runner as the pipe server's Discord bypass.

#include <filesystem>
#include <memory>

#include "common/clock.h"
#include "service/components/components.h"

namespace orlix::zapret {

// `dir` is the zapret folder beside the service program; the output goes to
// the service data folder's "logs/zapret.log".
std::unique_ptr<server::DiscordRunner> NewDiscordRunner(const std::filesystem::path& dir, Clock& clock);

}  // namespace orlix::zapret
