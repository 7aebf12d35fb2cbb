/*
 * Keeps one child process running for as long as it is wanted, with the wanted flag, current
 * child, last error and restart timer all behind one mutex. Runner's methods take that lock and
 * call the Core methods ending in Locked, which expect it held. A successful spawn also starts a
 * watcher thread that blocks in Wait, then clears the child and, if it is still wanted, schedules
 * a respawn on the clock. The timer callback holds Core weakly, but watcher threads use a plain
 * pointer to it, so the destructor joins them before letting Core go.
 */
#include "service/zapret/runner.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "common/format.h"
#include "common/fs.h"
#include "common/log.h"
#include "service/zapret/args.h"

namespace orlix::zapret {

namespace {

constexpr char kProgram[] = "winws2.exe";

// `done` is set while the watcher holds the mutex, so whoever sees it true under that mutex can
// join the thread without a deadlock.
struct Waiter {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

}  // namespace

std::filesystem::path DefaultLogFile() {
  const char* pd = std::getenv("ProgramData");
  std::filesystem::path base;
  if (pd != nullptr && *pd != '\0') {
    base = fs::FromUtf8(pd);
  } else {
    // Where the service keeps its data folder when the variable is unset,
    // rather than a folder relative to whatever the working folder is.
#ifdef _WIN32
    base = "C:\\ProgramData";
#else
    base = "/var/lib";
#endif
  }
  return base / "ORLIX.net" / "logs" / "zapret.log";
}

struct Runner::Core : std::enable_shared_from_this<Core> {
  Core(Settings s, Clock& c, std::unique_ptr<Processes> p)
      : settings(std::move(s)), clock(c), processes(std::move(p)) {}

  const Settings settings;
  Clock& clock;
  const std::unique_ptr<Processes> processes;

  std::mutex mu;
  // Null when no program is running. The pointer also serves as identity: a watcher acts only if
  // its own child is still the one stored here.
  std::shared_ptr<Child> cmd;
  // What the caller asked for, apart from what is running: wanted without a `cmd` is what State
  // reports as "error".
  bool want = false;
  std::string lastErr;
  std::shared_ptr<Timer> restart;
  std::vector<Waiter> waiters;

  std::filesystem::path Bin() const { return settings.Dir / "bin"; }

  Result<void> spawnLocked();
  void stopLocked();
  void watch(std::shared_ptr<Child> child, std::shared_ptr<std::atomic<bool>> done);
  void joinFinishedLocked();
};

// Call with `mu` held and `cmd` empty. A failure is kept in lastErr for State and also returned,
// but no retry is scheduled.
Result<void> Runner::Core::spawnLocked() {
  const std::filesystem::path program = Bin() / kProgram;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(program, ec)) {
    lastErr = "winws2.exe is missing (antivirus may have removed it)";
    return Fail(lastErr);
  }

  const std::filesystem::path lists = settings.Dir / "lists";
  for (const char* name : kUserLists) {
    const std::filesystem::path p = lists / name;
    if (std::filesystem::exists(p, ec)) continue;
    // Opened for append so that a list created meanwhile by someone else is kept.
    std::ofstream(p, std::ios::app | std::ios::binary);
  }

  // Pid 0 exempts no copy: there is no current child here, so whatever is found is left over from
  // earlier and must go before a new one starts.
  processes->EndStrays(Bin(), 0);

  LaunchPlan plan{
      .program = program,
      .args = CommandArgs(settings.Dir / "lua", lists, settings.MediaDomain),
      .workDir = Bin(),
      .output = settings.LogFile.empty() ? std::nullopt : std::optional(settings.LogFile),
  };
  auto child = processes->Spawn(plan);
  if (!child) {
    lastErr = child.error().Text();
    return Fail(child.error());
  }

  cmd = std::shared_ptr<Child>(std::move(*child));
  lastErr.clear();
  log::Printf("zapret: started pid %d", cmd->Pid());

  joinFinishedLocked();
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The watcher holds its own reference to the child, so Wait stays valid after stopLocked drops
  // `cmd`. Even if the program exits at once, the watcher has to wait for `mu` until this spawn is
  // complete.
  waiters.push_back({std::thread([this, c = cmd, done] { watch(c, done); }), done});
  return {};
}

void Runner::Core::watch(std::shared_ptr<Child> child, std::shared_ptr<std::atomic<bool>> done) {
  Result<void> exited = child->Wait();
  std::lock_guard lock(mu);
  // After a Stop, or a Stop and a new Start, `cmd` is empty or another child. The old child's exit
  // then changes nothing and causes no restart.
  if (cmd == child) {
    cmd.reset();
    if (want) {
      std::optional<Error> reason;
      if (!exited) reason = exited.error();
      lastErr = Sprintf("winws2 exited: %v", reason);
      log::Printf("zapret: %s, restarting", lastErr);
      std::weak_ptr<Core> weak = weak_from_this();
      // The callback locks `mu`, which is held here, so the clock must not run it from inside
      // After.
      restart = clock.After(kRestartDelay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard l(self->mu);
        // Checked again because Stop or Start may have come during the delay. The result can be
        // dropped since spawnLocked has stored the error.
        if (self->want && !self->cmd) (void)self->spawnLocked();
      });
    }
  }
  *done = true;
}

void Runner::Core::joinFinishedLocked() {
  std::erase_if(waiters, [](Waiter& w) {
    if (!*w.done) return false;
    w.thread.join();
    return true;
  });
}

void Runner::Core::stopLocked() {
  want = false;
  // The child just terminated may not have left the process table yet; it
  // is not a stray and must not be counted as one.
  int ended_child = 0;
  if (cmd) {
    cmd->Terminate();
    ended_child = cmd->Pid();
    cmd.reset();
  }
  int n = processes->EndStrays(Bin(), ended_child);
  if (n > 0) log::Printf("zapret: ended %d leftover winws2", n);
}

Runner::Runner(Settings settings, Clock& clock, std::unique_ptr<Processes> processes)
    : core_(std::make_shared<Core>(std::move(settings), clock, std::move(processes))) {}

Runner::~Runner() {
  // The threads are moved out and joined after the lock is released, because each watcher needs
  // `mu` to finish. stopLocked comes first so that a blocked Wait can return.
  std::vector<Waiter> waiters;
  {
    std::lock_guard lock(core_->mu);
    core_->stopLocked();
    if (core_->restart) core_->restart->Stop();
    waiters.swap(core_->waiters);
  }
  for (auto& w : waiters) w.thread.join();
}

Result<void> Runner::Start() {
  std::lock_guard lock(core_->mu);
  // Set before spawning, so a failed start shows as "error" and not "off".
  core_->want = true;
  if (core_->cmd) return {};
  return core_->spawnLocked();
}

void Runner::Stop() {
  std::lock_guard lock(core_->mu);
  core_->stopLocked();
}

std::pair<std::string, std::string> Runner::State() {
  std::lock_guard lock(core_->mu);
  if (!core_->want) return {"off", ""};
  if (core_->cmd) return {"on", ""};
  return {"error", core_->lastErr};
}

}  // namespace orlix::zapret
