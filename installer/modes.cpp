/*
 * Runs the operations of the Machine and the Extractor in the order an install or an uninstall
 * needs. Both installs close the app and stop the service before files are written, register the
 * service next, and add shortcuts and the uninstall entry last. The interactive forms also send
 * steps to the caller's sink. Both uninstalls share removeRegistration and schedule the folder's
 * deletion as their last operation. A failed install is not rolled back: what was already done
 * stays.
 */
#include "installer/modes.h"

#include "common/fs.h"
#include "installer/folder.h"
#include "installer/names.h"

namespace orlix::installer {
namespace {

constexpr auto kProgressEvery = std::chrono::milliseconds(80);

// The files phase moves the bar from 10 to 70 as bytes are written.
constexpr double kFilesFrom = 10, kFilesSpan = 60;

}  // namespace

Result<void> Modes::writeFiles(const std::string& dir, const Progress& progress) {
  auto folder = fs::FromUtf8(dir);
  if (auto r = fs::MakeDirs(folder); !r) return r;
  return extractor_.Extract(folder, progress);
}

void Modes::removeRegistration() {
  machine_.RemoveFile(machine_.StartMenuLink());
  machine_.RemoveFile(machine_.DesktopLink());
  machine_.RemoveAutostart();
  machine_.DeleteUninstallEntry();
}

Result<void> Modes::QuietInstall(const std::string& dir, const std::string& relaunch) {
  // Asked before CloseApp, which ends the app; asked later, the answer would no longer tell
  // whether to start it again.
  const bool was_running = machine_.AppRunning();
  machine_.CloseApp();
  (void)machine_.StopService();
  if (auto r = writeFiles(dir, {}); !r) return r;
  if (auto r = machine_.InstallService(dir); !r) return r;
  const std::string app = JoinDir(dir, kAppExe);
  (void)machine_.SelfCopy(dir);
  (void)machine_.Shortcut(machine_.StartMenuLink(), app, dir, kProduct);
  // Kept rather than returned at once, so that a failed entry still lets the icons refresh and the
  // app start again.
  auto entry = machine_.WriteUninstallEntry(dir);
  machine_.RefreshIcons();
  if (!relaunch.empty() && was_running) {
    std::vector<std::string> args = {"--updated"};
    if (relaunch == "tray") args.push_back("--tray");
    machine_.LaunchInUserSession(app, args);
  }
  return entry;
}

void Modes::QuietUninstall(const std::string& dir) {
  machine_.CloseApp();
  machine_.ResetProxy();
  machine_.UninstallService(dir);
  removeRegistration();
  // Scheduled because the uninstaller may be running from this very folder, and Windows does not
  // delete a running program.
  machine_.ScheduleDelete(dir);
}

Result<void> Modes::Install(const std::string& dir, bool desktop, const StepSink& step) {
  // Each phase reports "run", then "done" or "fail"; a failure ends the install.
  auto phase = [&](const char* id, double pct, double done_pct, const std::function<Result<void>()>& work) {
    // A failure is reported at the phase's starting value: the files phase fails at 10 however far
    // it got.
    step({id, "run", "", pct});
    auto r = work();
    if (r)
      step({id, "done", "", done_pct});
    else
      step({id, "fail", r.error().Text(), pct});
    return r;
  };
  auto stop = [&]() -> Result<void> {
    machine_.CloseApp();
    return machine_.StopService();
  };
  auto files = [&]() -> Result<void> {
    // Starts at the epoch, so the first progress call passes. With calls 40 ms apart the second is
    // dropped and the third, 80 ms after the first, passes.
    SysTime last{};
    return writeFiles(dir, [&](uint64_t done, uint64_t total) {
      SysTime now = clock_.Now();
      if (now - last < kProgressEvery) return;
      last = now;
      // An empty payload counts as complete, which avoids 0 / 0. Half the bytes give 10 + 60 * 0.5
      // = 40.
      double share = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
      step({"files", "run", "", kFilesFrom + kFilesSpan * share});
    });
  };
  auto service = [&]() { return machine_.InstallService(dir); };
  auto shortcuts = [&]() -> Result<void> {
    const std::string app = JoinDir(dir, kAppExe);
    (void)machine_.SelfCopy(dir);
    // Unlike in QuietInstall, a failed Start menu shortcut ends the install here; a failed desktop
    // shortcut or self copy does not.
    if (auto r = machine_.Shortcut(machine_.StartMenuLink(), app, dir, kProduct); !r) return r;
    if (desktop)
      (void)machine_.Shortcut(machine_.DesktopLink(), app, dir, kProduct);
    else
      machine_.RemoveFile(machine_.DesktopLink());
    auto entry = machine_.WriteUninstallEntry(dir);
    machine_.RefreshIcons();
    return entry;
  };
  // The files phase ends where its progress ends, so the bar never steps back.
  if (auto r = phase("stop", 5, 5, stop); !r) return r;
  if (auto r = phase("files", kFilesFrom, kFilesFrom + kFilesSpan, files); !r) return r;
  if (auto r = phase("service", 75, 75, service); !r) return r;
  if (auto r = phase("shortcuts", 92, 92, shortcuts); !r) return r;
  step({"finish", "done", "", 100});
  return {};
}

void Modes::Uninstall(const std::string& dir, bool remove_user_data, const StepSink& step) {
  step({"stop", "run", "", 10});
  machine_.CloseApp();
  machine_.ResetProxy();
  step({"stop", "done", "", 25});
  step({"service", "run", "", 30});
  machine_.UninstallService(dir);
  step({"service", "done", "", 60});
  step({"files", "run", "", 65});
  removeRegistration();
  if (remove_user_data) machine_.RemoveUserData();
  machine_.ScheduleDelete(dir);
  step({"files", "done", "", 100});
}

}  // namespace orlix::installer
