#pragma once
// The platform half of start with the session; the shared rule that a
// development run never touches it lives with setAutostart.

#include "common/error.h"

namespace orlix::system {

Result<void> writeAutostart(bool on);

}  // namespace orlix::system
