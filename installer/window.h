#pragma once
// The installer's window: the page of installer/frontend through the window
// shell, with `Setup` bound into it.

#include "common/error.h"
#include "installer/setup.h"

namespace orlix::installer {

// Shows the window until it is closed; titled for an uninstall when
// `uninstall`.
Result<void> RunWindow(Setup& setup, bool uninstall);

}  // namespace orlix::installer
