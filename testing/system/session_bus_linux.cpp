#include "testing/system/session_bus_linux.h"

#include <signal.h>

#include <sstream>

#include "testing/spine/spine.h"

namespace orlix::systemtest {

SessionBus::SessionBus(const std::filesystem::path& config_home) {
  // With --fork the first process ends once the bus listens, printing the
  // address and the daemon's id: no waiting for a socket to appear.
  auto r = spine::RunProgram("/usr/bin/dbus-daemon", {"--session", "--fork", "--print-address=1", "--print-pid=1"},
                             {{"XDG_CONFIG_HOME", config_home.string()}});
  if (r.exit_code != 0) return;
  std::istringstream lines(r.out);
  std::string pid;
  std::getline(lines, address_);
  std::getline(lines, pid);
  if (address_.empty() || pid.empty()) return;
  pid_ = std::stoi(pid);
}

SessionBus::~SessionBus() {
  if (pid_ > 0) ::kill(pid_, SIGTERM);
}

}  // namespace orlix::systemtest
