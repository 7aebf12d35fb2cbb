#pragma once
// Desktop programs the Linux side asks (gsettings, xdg-mime, xdg-user-dir)
// and starts (xdg-open): arguments go as a list, never through a shell.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace orlix::system {

// `name` looked up in the folders of PATH, as a shell would; a name with a
// slash is taken as it is. Only executable regular files count.
std::optional<std::filesystem::path> FindOnPath(std::string_view name);

struct ProgramOutput {
  int exit_code = -1;
  std::string out;
};
// Runs `argv` to its end with empty input, capturing standard output (up to
// 1 MiB) and discarding standard error. A program still running after
// 10 seconds is killed and reported.
Result<ProgramOutput> RunProgram(const std::vector<std::string>& argv);

// Starts `argv` in a session of its own and does not wait for it; nothing of
// it is left for this process to collect.
Result<void> StartDetached(const std::vector<std::string>& argv);

}  // namespace orlix::system
