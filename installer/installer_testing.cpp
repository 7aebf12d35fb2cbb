/*
 * Lets the installer's modes run in a test without changing a real machine or waiting.
 * RecordingMachine turns an operation and its arguments into one text line and hands it to
 * record(), which stores the line, runs the on_call hook and then looks for a planned failure.
 * InstantClock keeps its time in a FakeClock and notes the length of its sleeps. World joins these
 * with an archive from MakeArchive. The mutexes guard only the recorded lists, so hooks and public
 * fields are to be set before other threads use the objects.
 */
#include "installer/installer_testing.h"

#include "common/zip/output.h"
#include "common/zip/writer.h"

namespace orlix::installer::testing {

std::string MakeArchive(const std::vector<File>& files) {
  zip::StringOutput out;
  zip::Writer w(out);
  for (const auto& f : files) {
    (void)w.Create(f.name, std::chrono::system_clock::now());
    (void)w.Write(f.data);
  }
  (void)w.Close();
  return out.Data();
}

SysTime InstantClock::Now() {
  // The step is added before the time is read: with a step of 40 ms, two calls in a row return
  // times 40 ms apart.
  if (step_per_now.count() > 0) fake_.Advance(step_per_now);
  return fake_.Now();
}

bool InstantClock::Sleep(std::chrono::nanoseconds d, std::stop_token) {
  int count = 0;
  {
    // The lock covers only the list, so on_sleep may itself call Sleeps() without a deadlock. The
    // count is taken under the same lock and is 1 for the first sleep.
    std::lock_guard lock(mu_);
    sleeps_.push_back(d);
    count = static_cast<int>(sleeps_.size());
  }
  fake_.Advance(d);
  if (on_sleep) on_sleep(count);
  return true;
}

std::shared_ptr<Timer> InstantClock::After(std::chrono::nanoseconds d, std::function<void()> fn) {
  return fake_.After(d, std::move(fn));
}

std::vector<std::chrono::nanoseconds> InstantClock::Sleeps() {
  std::lock_guard lock(mu_);
  return sleeps_;
}

std::vector<std::string> RecordingMachine::Calls() {
  std::lock_guard lock(mu_);
  return calls_;
}

Result<void> RecordingMachine::record(const std::string& op, const std::string& detail) {
  std::string line = detail.empty() ? op : op + " " + detail;
  {
    // The line is stored and the lock released before on_call runs, so the hook can call Calls()
    // and already finds this line there.
    std::lock_guard lock(mu_);
    calls_.push_back(line);
  }
  if (on_call) on_call(line);
  // The lookup uses the bare operation name, "InstallService" and not "InstallService C:\x".
  // Callers that drop the result, such as CloseApp, are not affected by an entry here.
  if (auto f = failing.find(op); f != failing.end()) return Fail(f->second);
  return {};
}

std::string RecordingMachine::InstalledDir() { return installed_dir; }
std::string RecordingMachine::InstalledVersion() { return installed_version; }
bool RecordingMachine::AppRunning() {
  (void)record("AppRunning");
  return app_running;
}
void RecordingMachine::CloseApp() { (void)record("CloseApp"); }
Result<void> RecordingMachine::StopService() { return record("StopService"); }
Result<void> RecordingMachine::InstallService(const std::string& folder) { return record("InstallService", folder); }
void RecordingMachine::UninstallService(const std::string& folder) { (void)record("UninstallService", folder); }
Result<void> RecordingMachine::Shortcut(const std::string& link, const std::string& target,
                                        const std::string& workdir, const std::string& description) {
  // The link path only selects the operation name and is not part of the line.
  std::string op = link == desktop ? "DesktopShortcut" : "StartMenuShortcut";
  return record(op, target + " | " + workdir + " | " + description);
}
void RecordingMachine::RemoveFile(const std::string& path) {
  (void)record(path == desktop ? "DeleteDesktopShortcut" : path == start_menu ? "DeleteStartMenuShortcut" : "DeleteFile",
               path == desktop || path == start_menu ? "" : path);
}
Result<void> RecordingMachine::WriteUninstallEntry(const std::string& folder) {
  return record("WriteUninstallEntry", folder);
}
void RecordingMachine::DeleteUninstallEntry() { (void)record("DeleteUninstallEntry"); }
Result<void> RecordingMachine::SelfCopy(const std::string& folder) { return record("SelfCopy", folder); }
void RecordingMachine::ScheduleDelete(const std::string& folder) { (void)record("ScheduleDelete", folder); }
void RecordingMachine::RemoveUserData() { (void)record("RemoveUserData"); }
void RecordingMachine::RemoveAutostart() { (void)record("RemoveAutostart"); }
void RecordingMachine::ResetProxy() { (void)record("ResetProxy"); }
void RecordingMachine::RefreshIcons() { (void)record("RefreshIcons"); }
void RecordingMachine::LaunchAsUser(const std::string& folder) { (void)record("LaunchAsUser", folder); }
void RecordingMachine::LaunchInUserSession(const std::string& program, const std::vector<std::string>& args) {
  std::string line = program;
  for (const auto& a : args) line += " " + a;
  (void)record("LaunchInUserSession", line);
}
Result<std::string> RecordingMachine::ChooseFolder(const std::string& title, const std::string& start) {
  (void)record("ChooseFolder", title + " | " + start);
  return folder_choice;
}
void RecordingMachine::OpenURL(const std::string& url) { (void)record("OpenURL", url); }

// Members are built in the order the struct declares them, so the archive is filled before the
// payload is opened, and modes comes last because it keeps references to the other three.
World::World(const std::vector<File>& files)
    : archive(MakeArchive(files)), extractor(Payload::Open(archive), clock), modes(machine, extractor, clock) {}

}  // namespace orlix::installer::testing
