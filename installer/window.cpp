/*
 * Describes the installer window to the shell and runs it. The callbacks tie the page to Setup:
 * page calls go to Setup::Call, startup and shutdown attach and detach the window, and closing is
 * left to MayClose.
 */
#include "installer/window.h"

std::span<const orlix::shell::Asset> SetupPageAssets();

namespace orlix::installer {

shell::Options WindowOptions(Setup& setup, bool uninstall, const std::filesystem::path& profile) {
  shell::Options o;
  o.title = uninstall ? "Удаление ORLIX.net" : "Установка ORLIX.net";
  o.width = 780;
  o.height = 520;
  // The shell keeps a window from growing smaller than this.
  o.minWidth = 780;
  o.minHeight = 520;
  o.resizable = false;
  o.frameless = true;
  o.background[0] = 0x0c;
  o.background[1] = 0x0a;
  o.background[2] = 0x12;
  o.background[3] = 0xff;
  o.assets = SetupPageAssets();
  o.userData = profile;
  // The callbacks hold setup by reference, so it must outlive the options and the running window.
  o.bind = [&setup](std::string_view method, const json::Value& args) { return setup.Call(method, args); };
  o.onStartup = [&setup](shell::Context& window) { setup.Attach(&window); };
  // Detaching leaves Setup without a pointer to a window that is going away.
  o.onShutdown = [&setup] { setup.Attach(nullptr); };
  // Not while files are being written or removed.
  o.beforeClose = [&setup] { return setup.MayClose(); };
  return o;
}

Result<void> RunWindow(Setup& setup, bool uninstall) {
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  return shell::Run(WindowOptions(setup, uninstall, temp / "orlix-setup-webview"));
}

}  // namespace orlix::installer
