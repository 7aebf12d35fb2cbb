#pragma once
// The installer's window: the installer page through the window shell, with
// `Setup` bound into it.

#include "app/shell/shell.h"
#include "common/error.h"
#include "installer/setup.h"

namespace orlix::installer {

// The window's options: titled for an uninstall when `uninstall`, the page
// carried in the program, `setup` bound and asked before the window closes.
// `profile` is the browser's own folder.
shell::Options WindowOptions(Setup& setup, bool uninstall, const std::filesystem::path& profile);

// Shows the window until it is closed.
Result<void> RunWindow(Setup& setup, bool uninstall);

}  // namespace orlix::installer
