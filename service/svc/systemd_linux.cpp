// Registration with systemd, in the steps and with the texts of the Windows
// registration: stop what runs, write the unit, enable it, start it and wait
// up to 10 seconds for it to run.

#include <unistd.h>

#include <system_error>
#include <thread>

#include "common/format.h"
#include "common/fs.h"
#include "common/strings.h"
#include "service/svc/compose.h"
#include "service/svc/command.h"
#include "service/svc/paths.h"
#include "service/svc/tool_linux.h"
#include "service/svc/unit.h"

namespace orlix::svc {

namespace {

constexpr int kPolls = 50;
constexpr auto kPollInterval = std::chrono::milliseconds(200);
constexpr int kGroupMissing = 6;  // groupdel's exit status for an unknown group

std::string Setting(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : std::string(fallback);
}

// The system being changed: the root its files live under and the systemctl
// that talks to its manager. Tests point both at stand-ins.
class Systemd {
 public:
  Systemd() : root_(fs::FromUtf8(Setting("ORLIX_SYSTEM_ROOT", "/"))), systemctl_(Setting("ORLIX_SYSTEMCTL", "systemctl")) {}

  std::filesystem::path UnitPath() const { return root_ / "etc/systemd/system" / kUnitName; }
  // The unit of the orlix-net package, which owns the service where it is.
  std::filesystem::path PackageUnitPath() const { return root_ / "lib/systemd/system" / kUnitName; }

  Result<std::string> Ctl(std::vector<std::string> args) const {
    args.insert(args.begin(), {systemctl_, "--no-ask-password"});
    return RunToolOk(args);
  }

  // "active", "activating", "inactive", "failed", ...; empty when unknown.
  std::string State() const {
    auto r = RunTool({systemctl_, "--no-ask-password", "is-active", kUnitName});
    return r ? std::string(TrimSpace(r->output)) : std::string();
  }

  // groupadd and groupdel change the group files under the root.
  std::vector<std::string> GroupTool(std::vector<std::string> args) const {
    if (root_ != "/") args.insert(args.begin() + 1, {"--prefix", fs::ToUtf8(root_)});
    return args;
  }

 private:
  std::filesystem::path root_;
  std::string systemctl_;
};

// Asks for the stop and waits up to 10 s for it; a time-out is not an error.
void StopAndWait(const Systemd& sd) {
  if (!sd.Ctl({"stop", "--no-block", kUnitName})) return;
  for (int i = 0; i < kPolls; ++i) {
    std::string state = sd.State();
    if (state != "active" && state != "activating" && state != "deactivating" && state != "reloading") return;
    std::this_thread::sleep_for(kPollInterval);
  }
}

Result<void> NeedRoot(std::string_view command) {
  if (::geteuid() == 0) return {};
  return Fail(Sprintf("%s: run as root (sudo OrlixService %s)", command, command));
}

// With the package installed, a unit of our own would override the package's
// and stay behind after its removal, and an uninstall would take away the
// group and enablement the package's service needs: the package manager
// installs and removes the service then.
Result<void> NotFromPackage(const Systemd& sd, std::string_view command) {
  std::error_code ec;
  if (!std::filesystem::exists(sd.PackageUnitPath(), ec)) return {};
  if (command == "install") return Fail("install: the package orlix-net has installed the service already");
  return Fail("uninstall: the service belongs to the package orlix-net (sudo apt remove orlix-net)");
}

Result<void> WriteUnit(const std::filesystem::path& path, const std::string& text) {
  if (auto r = fs::MakeDirs(path.parent_path()); !r) return r;
  if (auto r = fs::WriteFileAtomic(path, text); !r) return r;
  std::error_code ec;
  std::filesystem::permissions(path, std::filesystem::perms(0644), ec);
  if (ec) return Fail(Sprintf("chmod %s: %s", fs::ToUtf8(path), ec.message()));
  return {};
}

}  // namespace

Result<void> Install() {
  auto exe = fs::ProgramPath();
  if (!exe) return Fail(exe.error());
  auto unit = UnitFile(fs::ToUtf8(*exe));
  if (!unit) return Fail(unit.error());
  if (auto r = NeedRoot("install"); !r) return r;
  Systemd sd;
  if (auto r = NotFromPackage(sd, "install"); !r) return r;
  std::error_code ec;
  if (std::filesystem::exists(sd.UnitPath(), ec)) StopAndWait(sd);
  if (auto r = RunToolOk(sd.GroupTool({"groupadd", "--force", "--system", kSocketGroup})); !r)
    return Fail(Errorf("create group %s: %w", kSocketGroup, r.error()));
  if (auto r = WriteUnit(sd.UnitPath(), *unit); !r) return r;
  if (auto r = sd.Ctl({"daemon-reload"}); !r) return Fail(r.error());
  if (auto r = sd.Ctl({"enable", kUnitName}); !r) return Fail(r.error());
  if (auto r = sd.Ctl({"start", "--no-block", kUnitName}); !r)
    return Fail(Errorf("service created but did not start: %w", r.error()));
  for (int i = 0; i < kPolls; ++i) {
    if (sd.State() == "active") return {};
    std::this_thread::sleep_for(kPollInterval);
  }
  return Fail("service did not reach the running state");
}

Result<void> Uninstall() {
  if (auto r = NeedRoot("uninstall"); !r) return r;
  Systemd sd;
  if (auto r = NotFromPackage(sd, "uninstall"); !r) return r;
  std::error_code ec;
  if (!std::filesystem::exists(sd.UnitPath(), ec)) return {};  // nothing to remove
  StopAndWait(sd);
  if (auto r = sd.Ctl({"disable", kUnitName}); !r) return Fail(r.error());
  if (!std::filesystem::remove(sd.UnitPath(), ec) && ec)
    return Fail(Sprintf("remove %s: %s", fs::ToUtf8(sd.UnitPath()), ec.message()));
  if (auto r = sd.Ctl({"daemon-reload"}); !r) return Fail(r.error());
  // A unit that failed stays listed until its failure is forgotten.
  (void)sd.Ctl({"reset-failed", kUnitName});
  auto group = RunTool(sd.GroupTool({"groupdel", kSocketGroup}));
  if (!group) return Fail(group.error());
  if (group->exit_code != 0 && group->exit_code != kGroupMissing)
    return Fail(Sprintf("remove group %s: %s", kSocketGroup, std::string(TrimSpace(group->output))));
  return RemoveTunAdapter();
}

}  // namespace orlix::svc
