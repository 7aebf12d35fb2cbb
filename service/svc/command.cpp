/*
 * Maps the command line to an action and its exit code: 0 for success, 1 for a failed or unknown
 * command, 2 for a start by hand without a command. RunDebug builds the server, configures its
 * pipe, listens, and blocks until a stop signal arrives.
 */
#include "service/svc/command.h"

#include <cstdio>
#include <cstdlib>

#include "common/format.h"
#include "common/log.h"
#include "service/svc/build.h"
#include "service/svc/paths.h"
#include "service/svc/stop.h"

namespace orlix::svc {

namespace {

int Failed(const Error& e) {
  std::fprintf(stderr, "%s\n", e.Text().c_str());
  return 1;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable and an empty one look the same to callers.
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

int RunCommand(const std::vector<std::string>& args) {
  if (args.empty()) {
    // No value means the service manager did not start the process, so the usage text is printed
    // instead.
    if (auto code = RunService()) return *code;
    std::printf("%s\n", kUsage);
    return 2;
  }
  const std::string& cmd = args[0];
  if (cmd == "install") {
    auto r = Install();
    return r ? 0 : Failed(r.error());
  }
  if (cmd == "uninstall") {
    auto r = Uninstall();
    return r ? 0 : Failed(r.error());
  }
  if (cmd == "debug") {
    auto r = RunDebug();
    return r ? 0 : Failed(r.error());
  }
  return Failed(Errorf("unknown command %q", cmd));
}

Result<void> RunDebug() {
  StopSignals signals;
  log::SetLayout(TimeLayout::kServiceLog);
  auto data_dir = DataDir();
  if (!data_dir) return Fail(data_dir.error());
  // Declared before `server` and so destroyed after it, as the server keeps using the clock.
  RealClock clock;
  auto server = BuildServer(*data_dir, clock);
  if (!server) return Fail(server.error());
  // A development run may serve a pipe of its own beside an installed service.
  (*server)->Pipe = Env("ORLIX_PIPE_NAME");
  (*server)->PipeAccess.group = Env("ORLIX_PIPE_GROUP");
  // Pipe name and group must be set before this call, which opens the pipe with them.
  if (auto r = (*server)->Listen(); !r) return r;
  log::Line("debug: listening, Ctrl+C to stop");
  signals.Wait();
  StopServer(**server);
  return {};
}

}  // namespace orlix::svc
