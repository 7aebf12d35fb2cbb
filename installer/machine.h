#pragma once
// What the installer does to the machine besides writing the payload: the
// registry, the service manager, processes, shortcuts and the desktop
// shell. One implementation per platform that has them (Windows).

#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/error.h"

namespace orlix::installer {

class Machine {
 public:
  virtual ~Machine() = default;

  // `InstallLocation` and `DisplayVersion` of the uninstall key, or empty.
  virtual std::string InstalledDir() = 0;
  virtual std::string InstalledVersion() = 0;

  // Whether an app process runs; ends every one of them.
  virtual bool AppRunning() = 0;
  virtual void CloseApp() = 0;

  // Stops the service and waits up to 15 s; nothing installed is success.
  virtual Result<void> StopService() = 0;
  // The service program's own "install" (which starts the service) and
  // "uninstall"; without the program, the registration is deleted directly.
  virtual Result<void> InstallService(const std::string& folder) = 0;
  virtual void UninstallService(const std::string& folder) = 0;

  // Shell links in the all-users Start menu and on the public desktop.
  virtual std::string StartMenuLink() = 0;
  virtual std::string DesktopLink() = 0;
  virtual Result<void> Shortcut(const std::string& link, const std::string& target, const std::string& workdir,
                                const std::string& description) = 0;
  virtual void RemoveFile(const std::string& path) = 0;

  virtual Result<void> WriteUninstallEntry(const std::string& folder) = 0;
  virtual void DeleteUninstallEntry() = 0;

  // Copies the running installer into the folder as "uninstall.exe",
  // unless it already runs from there.
  virtual Result<void> SelfCopy(const std::string& folder) = 0;
  // Removes the folder a few seconds after this process has ended.
  virtual void ScheduleDelete(const std::string& folder) = 0;
  // The service's and the app's data folders.
  virtual void RemoveUserData() = 0;
  virtual void RemoveAutostart() = 0;
  // Switches the system proxy off when it points at the app's own proxy.
  virtual void ResetProxy() = 0;
  virtual void RefreshIcons() = 0;

  // Starts the app through the desktop shell, with the user's own rights.
  virtual void LaunchAsUser(const std::string& folder) = 0;
  // Starts `program` in the active console session as its user (from the
  // service's session), or through the desktop shell without arguments.
  virtual void LaunchInUserSession(const std::string& program, const std::vector<std::string>& args) = 0;

  // The folder dialog: the chosen folder, or empty when cancelled.
  virtual Result<std::string> ChooseFolder(const std::string& title, const std::string& start) = 0;
  // Opens an address in the default browser.
  virtual void OpenURL(const std::string& url) = 0;
};

// The real machine (Windows only); `clock` paces its waits and outlives it.
std::unique_ptr<Machine> NewWindowsMachine(Clock& clock);

}  // namespace orlix::installer
