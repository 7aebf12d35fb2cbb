#pragma once
// Restarting Discord, so that it reconnects through a bypass that just
// started: its processes are ended, and after a moment its own launcher
// starts it again.

#include "common/error.h"

namespace orlix::app {

// "Discord не найден" when the launcher is not installed.
Result<void> restartDiscord();

}  // namespace orlix::app
