// The service under systemd: the unit's notify readiness once the socket
// listens, the orderly stop on SIGTERM, and a deliberate restart as exit
// code 3, which the unit's Restart=on-failure brings back like the Windows
// recovery actions.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stop_token>
#include <thread>

#include "common/detached.h"
#include "common/fs.h"
#include "common/log.h"
#include "service/ipc/pipe.h"
#include "service/ipc/records.h"
#include "service/svc/build.h"
#include "service/svc/command.h"
#include "service/svc/notify_linux.h"
#include "service/svc/paths.h"
#include "service/svc/recovery.h"
#include "service/svc/stop.h"
#include "service/svc/unit.h"

namespace orlix::svc {

namespace {

constexpr int kRestartExitCode = 3;
constexpr int kFailedExitCode = 1;

std::string SocketGroup() {
  const char* group = std::getenv("ORLIX_PIPE_GROUP");
  return group != nullptr && *group != '\0' ? std::string(group) : std::string(kSocketGroup);
}

// The runtime folder outlives a restart (RuntimeDirectoryPreserve=restart)
// and goes with a stop, so its record counts the failures in a row.
class Recovery {
 public:
  Recovery() : path_(ipc::SocketPath(ipc::kPipeName).parent_path() / "recovery") {}

  // Notes the start and, after a failure, waits as the recovery actions do.
  void Start() {
    std::optional<RecoveryRecord> before;
    if (auto text = fs::ReadFile(path_, 256)) before = ParseRecovery(*text);
    int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
    record_ = StartRun(before, now);
    write();
    auto wait = ExtraRestartDelay(record_, before);
    if (wait.count() <= 0) return;
    log::Printf("failure %d in a row: restarting %v later", record_.failures, wait);
    std::this_thread::sleep_for(wait);
  }

  // An orderly stop is no failure.
  void Stopped() {
    record_.running = false;
    write();
  }

 private:
  void write() {
    if (auto r = fs::MakeDirs(path_.parent_path()); !r) return;
    (void)fs::WriteFileAtomic(path_, FormatRecovery(record_));
  }

  std::filesystem::path path_;
  RecoveryRecord record_;
};

}  // namespace

const char* const kUsage = "OrlixService is started by systemd. Use: install | uninstall | debug";

std::optional<int> RunService() {
  auto manager = ServiceManagerLink::FromEnvironment();
  if (!manager) return std::nullopt;
  auto data_dir = DataDir();
  if (data_dir) OpenServiceLog(*data_dir);
  log::SetLayout(TimeLayout::kServiceLog);
  log::Printf("OrlixService %s starting", kServiceVersion);
  Recovery recovery;
  // A stop asked for during the wait ends the process: nothing runs yet.
  recovery.Start();
  StopSignals signals;
  if (!data_dir) {
    log::Printf("data folder: %v", data_dir.error());
    return kFailedExitCode;
  }
  RealClock clock;
  auto built = BuildServer(*data_dir, clock);
  if (!built) {
    log::Printf("start: %v", built.error());
    return kFailedExitCode;
  }
  server::Server& srv = **built;
  srv.PipeAccess.group = SocketGroup();
  srv.Restart = [] { ::_exit(kRestartExitCode); };
  srv.Tun().SetOnStuck([&srv] {
    RunDetached([&srv] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      srv.Close();
      ::_exit(kRestartExitCode);
    });
  });
  if (auto r = srv.Listen(); !r) {
    log::Printf("listen: %v", r.error());
    return kFailedExitCode;
  }
  manager->Notify("READY=1");
  std::stop_source stop;
  srv.StartUpdates(stop.get_token());
  signals.Wait();
  manager->Notify("STOPPING=1");
  StopServer(srv);
  stop.request_stop();
  built->reset();
  recovery.Stopped();
  return 0;
}

}  // namespace orlix::svc
