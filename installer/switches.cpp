/*
 * Turns the installer's arguments into a Switches record, and picks the page's mode from the
 * uninstall flag before looking at the registered version.
 */
#include "installer/switches.h"

#include "common/strings.h"

namespace orlix::installer {

Switches ParseSwitches(const std::vector<std::string>& args) {
  Switches s;
  for (const std::string& arg : args) {
    std::string a = ToLower(arg);
    if (a == "/quiet") s.quiet = true;
    if (a == "/uninstall") s.uninstall = true;
    if (a == "/relaunch") s.relaunch = "window";
    if (a == "/relaunch-tray") s.relaunch = "tray";
  }
  // Checked after the loop, since /quiet may come after a relaunch switch.
  if (!s.quiet) s.relaunch.clear();
  return s;
}

std::string_view ModeOf(bool uninstall, std::string_view installed_version) {
  if (uninstall) return "uninstall";
  return installed_version.empty() ? "install" : "upgrade";
}

}  // namespace orlix::installer
