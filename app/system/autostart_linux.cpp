/*
 * Keeps the start with the session as a single desktop file in the user's autostart folder:
 * writing the file turns it on, deleting it turns it off, and the state is read back from the file
 * itself.
 */
#include "app/system/autostart.h"
#include "app/system/desktop_entry.h"
#include "app/system/platform.h"
#include "app/system/system.h"
#include "common/fs.h"

namespace orlix::system {
namespace {

std::filesystem::path entryPath() {
  std::filesystem::path config;
  if (auto c = EnvValue("XDG_CONFIG_HOME")) config = fs::FromUtf8(*c);
  else config = HomeDir() / ".config";
  return config / "autostart" / "orlix-net.desktop";
}

}  // namespace

Result<void> writeAutostart(bool on) {
  std::filesystem::path path = entryPath();
  if (!on) {
    std::error_code ec;
    // The error_code overload does not throw, and a file already gone is no error.
    std::filesystem::remove(path, ec);
    return {};
  }
  auto exe = fs::ProgramPath();
  if (!exe) return Fail(Errorf("autostart: %w", exe.error()));
  if (auto r = fs::MakeDirs(path.parent_path()); !r) return Fail(Errorf("autostart: %w", r.error()));
  if (auto r = replaceUserFile(path, AutostartEntry(fs::ToUtf8(*exe))); !r) return Fail(Errorf("autostart: %w", r.error()));
  return {};
}

bool autostartOn() {
  auto text = ReadUserFile(entryPath(), 64 * 1024);
  if (!text) return false;
  auto entry = ParseDesktopEntry(*text);
  // A file that exists with Hidden=true or without a command counts as off.
  return entry && !entry->hidden && !entry->exec.empty();
}

}  // namespace orlix::system
