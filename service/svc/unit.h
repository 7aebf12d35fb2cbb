#pragma once
// The service's systemd unit: its name, the group whose members may use the
// service's socket, and the unit file that runs a given program.

#include <string>
#include <string_view>

#include "common/error.h"

namespace orlix::svc {

inline constexpr const char* kUnitName = "orlix-net.service";
inline constexpr const char* kSocketGroup = "orlix";

// The unit file (packaging/linux/orlix-net.service.in) with `program`, an
// absolute path, as the command it starts. A path that a unit file could
// only name with escapes or variable expansion is refused.
Result<std::string> UnitFile(std::string_view program);

// The template itself, as the build carries it.
std::string_view UnitTemplate();

}  // namespace orlix::svc
