// The installer's window on this machine for the browser-driver tests: the
// real page in the window shell (Debian's Chromium) with the real `Setup`
// bound, over a machine that records what it is asked and a temporary
// install folder. Arguments: the mode ("install" or "uninstall"), the
// browser's profile folder, then extra browser arguments (the tests add a
// loopback debugging port). Registering the service takes a second and a
// half, so that a test can try to close the window meanwhile. At the end the
// machine's calls are printed, one a line.

#include <cstdio>
#include <string>
#include <thread>

#include "common/fs.h"
#include "installer/installer_testing.h"
#include "installer/window.h"

int main(int argc, char** argv) {
  using namespace orlix::installer;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s install|uninstall PROFILE [BROWSER-ARGUMENT...]\n", argv[0]);
    return 2;
  }
  const bool uninstall = std::string(argv[1]) == "uninstall";
  testing::World world({{"ORLIX.net.exe", "app"}, {"OrlixService.exe", "service"}, {"zapret/bin/WinDivert64.sys", "driver"}});
  world.machine.installed_version = uninstall ? "1.0.1" : "";
  world.machine.on_call = [](const std::string& line) {
    if (line.starts_with("InstallService")) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  };
  // Its waits are real here: the page's pictures follow the phases.
  orlix::RealClock clock;
  Modes modes(world.machine, world.extractor, clock);
  Setup setup(world.machine, modes, clock, {.uninstall = uninstall},
              orlix::fs::ToUtf8(world.tmp.path() / "ORLIX.net"));
  auto o = WindowOptions(setup, uninstall, argv[2]);
  o.browser = "/usr/bin/chromium";
  o.browserArgs.assign(argv + 3, argv + argc);
  auto r = orlix::shell::Run(o);
  for (const auto& call : world.machine.Calls()) std::printf("call: %s\n", call.c_str());
  if (!r) {
    std::fprintf(stderr, "Error: %s\n", r.error().Text().c_str());
    return 1;
  }
  return 0;
}
