#pragma once
// Shared pieces of the installer's tests: payload archives made on the spot,
// a clock whose pauses pass at once, and a machine that records what the
// modes ask of it.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/testing/fake_clock.h"
#include "installer/extract.h"
#include "installer/machine.h"
#include "installer/modes.h"
#include "testing/spine/spine.h"

namespace orlix::installer::testing {

struct File {
  std::string name;
  std::string data;
};

// A zip archive of `files` in this order, as packaging makes the payload.
std::string MakeArchive(const std::vector<File>& files);

// Sleeps return at once, moving the clock on; each one is recorded and may
// change the world through `on_sleep` (called with the count so far).
class InstantClock final : public Clock {
 public:
  SysTime Now() override;
  bool Sleep(std::chrono::nanoseconds d, std::stop_token stop = {}) override;
  std::shared_ptr<Timer> After(std::chrono::nanoseconds d, std::function<void()> fn) override;

  std::function<void(int count)> on_sleep;
  std::vector<std::chrono::nanoseconds> Sleeps();
  // Added to the time by every Now, so that time passes between progress calls.
  std::chrono::nanoseconds step_per_now{0};

 private:
  std::mutex mu_;
  FakeClock fake_;
  std::vector<std::chrono::nanoseconds> sleeps_;
};

// Records every operation as one line ("InstallService C:\x"), answers
// from its fields, and fails the operations named in `failing`.
class RecordingMachine final : public Machine {
 public:
  std::string installed_dir, installed_version;
  bool app_running = false;
  std::string start_menu = R"(C:\ProgramData\Microsoft\Windows\Start Menu\Programs\ORLIX.net.lnk)";
  std::string desktop = R"(C:\Users\Public\Desktop\ORLIX.net.lnk)";
  std::map<std::string, std::string> failing;  // operation -> error text
  Result<std::string> folder_choice = std::string();
  // Called inside every recorded operation, before it answers.
  std::function<void(const std::string& line)> on_call;

  std::vector<std::string> Calls();

  std::string InstalledDir() override;
  std::string InstalledVersion() override;
  bool AppRunning() override;
  void CloseApp() override;
  Result<void> StopService() override;
  Result<void> InstallService(const std::string& folder) override;
  void UninstallService(const std::string& folder) override;
  std::string StartMenuLink() override { return start_menu; }
  std::string DesktopLink() override { return desktop; }
  Result<void> Shortcut(const std::string& link, const std::string& target, const std::string& workdir,
                        const std::string& description) override;
  void RemoveFile(const std::string& path) override;
  Result<void> WriteUninstallEntry(const std::string& folder) override;
  void DeleteUninstallEntry() override;
  Result<void> SelfCopy(const std::string& folder) override;
  void ScheduleDelete(const std::string& folder) override;
  void RemoveUserData() override;
  void RemoveAutostart() override;
  void ResetProxy() override;
  void RefreshIcons() override;
  void LaunchAsUser(const std::string& folder) override;
  void LaunchInUserSession(const std::string& program, const std::vector<std::string>& args) override;
  Result<std::string> ChooseFolder(const std::string& title, const std::string& start) override;
  void OpenURL(const std::string& url) override;

 private:
  Result<void> record(const std::string& op, const std::string& detail = "");
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// What the modes run against in a test: a temporary folder to install
// into, a recording machine, an instant clock and a payload of `files`.
struct World {
  explicit World(const std::vector<File>& files);
  spine::TempDir tmp;
  RecordingMachine machine;
  InstantClock clock;
  std::string archive;
  Extractor extractor;
  Modes modes;
};

}  // namespace orlix::installer::testing
