#pragma once
// Runs one of the system's network programs (resolvectl, resolvconf) the way
// the network configuration needs them: no shell, output discarded.

#include <string>
#include <vector>

namespace orlix::tunnel {

// Runs `argv` (found on PATH) with `input` on its standard input; true when
// it exits with 0.
bool RunProgram(const std::vector<std::string>& argv, const std::string& input = {});

}  // namespace orlix::tunnel
