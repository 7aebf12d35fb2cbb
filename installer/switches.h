#pragma once
// The installer's command line and the mode it puts the page in.

#include <string>
#include <string_view>
#include <vector>

namespace orlix::installer {

struct Switches {
  bool quiet = false;
  bool uninstall = false;
  // After a quiet install, start the app again if it was running: "" (no),
  // "window" or "tray".
  std::string relaunch;

  bool operator==(const Switches&) const = default;
};

// `args` are the arguments after the program name. Compared in lower case,
// in any order; unknown ones are ignored; of the two relaunch switches the
// last wins, and neither counts without "/quiet".
Switches ParseSwitches(const std::vector<std::string>& args);

// "uninstall" when uninstalling, else "upgrade" when a version is
// registered, else "install".
std::string_view ModeOf(bool uninstall, std::string_view installed_version);

}  // namespace orlix::installer
