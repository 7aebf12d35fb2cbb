// The tray host composed of the real tray, service pipe, system proxy and
// settings file.

#include "app/host.h"
#include "app/host_process.h"
#include "app/main.h"
#include "app/namedevent/named_event.h"
#include "app/system/system.h"

namespace orlix::app {

int RunTrayHost(const Flags& flags) {
  auto log = [](const std::string& line) { system::appLogLine(line); };
  auto tray = tray::NewSystemTray(log);
  ipc::Client svc(PipeName());
  RealClock clock;
  // env keeps plain pointers to tray, svc and clock, so these locals must outlive the host's run.
  HostEnv env;
  env.tray = tray.get();
  env.svc = &svc;
  env.clock = &clock;
  env.proxyIsOurs = [](std::string_view a) { return system::systemProxyIsOurs(a); };
  env.setProxy = [](bool on, std::string_view a) { return system::setSystemProxy(on, a); };
  env.settings = [] { return system::loadSettings(); };
  env.log = log;
  env.startProgram = StartSelf;
  env.signalWindow = [](std::string_view name) { (void)namedevent::Signal(WindowEventName(name)); };
  auto host = std::make_shared<Host>(std::move(env));
  // False means a host already runs: this one ends with 0, and the running one's callback opens
  // its window. The lambda holds a share of host.
  if (!hostSingleInstance([host] { host->startWindow({}); })) return 0;
  // --tray gives false here, a start without a window.
  return host->runHost(!flags.tray, flags.updated);
}

}  // namespace orlix::app
