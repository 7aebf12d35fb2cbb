// Opening things with the desktop through the freedesktop.org tools.

#include "app/system/platform.h"
#include "app/system/process_linux.h"
#include "app/system/system.h"
#include "common/fs.h"
#include "common/strings.h"

namespace orlix::system {

void shellOpen(std::string_view target) {
  if (target.empty() || target.find('\0') != std::string_view::npos) return;
  // An argument that starts with a dash would be read as an option.
  if (target.front() == '-') return;
  (void)StartDetached({"xdg-open", std::string(target)});
}

bool tgInstalled() {
  auto r = RunProgram({"xdg-mime", "query", "default", "x-scheme-handler/tg"});
  return r && r->exit_code == 0 && !TrimSpace(r->out).empty();
}

std::filesystem::path desktopDir() {
  std::filesystem::path home = HomeDir();
  if (auto r = RunProgram({"xdg-user-dir", "DESKTOP"}); r && r->exit_code == 0) {
    std::string_view out = r->out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.remove_suffix(1);
    std::filesystem::path p = fs::FromUtf8(out);
    // The tool answers with the home folder itself when no desktop folder is set.
    if (p.is_absolute() && p.lexically_normal() != home.lexically_normal() && dirExists(p)) return p;
  }
  if (dirExists(home / "Desktop")) return home / "Desktop";
  return home;
}

}  // namespace orlix::system
