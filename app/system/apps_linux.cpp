// Installed programs from the desktop entries of the system, of the user and
// of flatpak's installations.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "app/system/apps.h"
#include "app/system/desktop_entry.h"
#include "app/system/platform.h"
#include "app/system/process_linux.h"
#include "common/fs.h"

namespace orlix::system {
namespace {

constexpr size_t kMaxEntryFile = 256 * 1024;
constexpr size_t kMaxEntriesPerFolder = 20000;

std::filesystem::path dataHome() {
  if (auto d = EnvValue("XDG_DATA_HOME")) return fs::FromUtf8(*d);
  return HomeDir() / ".local" / "share";
}

// System folders first, then the user's, then flatpak's exports.
std::vector<std::filesystem::path> entryFolders() {
  std::vector<std::filesystem::path> dirs;
  auto add = [&](const std::filesystem::path& d) {
    if (std::find(dirs.begin(), dirs.end(), d) == dirs.end()) dirs.push_back(d);
  };
  std::string system_dirs = EnvValue("XDG_DATA_DIRS").value_or("/usr/local/share:/usr/share");
  size_t start = 0;
  for (;;) {
    size_t colon = system_dirs.find(':', start);
    std::string d = system_dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!d.empty() && d.front() == '/') add((fs::FromUtf8(d) / "applications").lexically_normal());
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  add(dataHome() / "applications");
  add("/var/lib/flatpak/exports/share/applications");
  add(dataHome() / "flatpak" / "exports" / "share" / "applications");
  return dirs;
}

std::vector<std::filesystem::path> entryFiles(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  auto opts = std::filesystem::directory_options::skip_permission_denied;
  for (std::filesystem::recursive_directory_iterator it(dir, opts, ec), end; !ec && it != end; it.increment(ec)) {
    if (it.depth() > 3) it.disable_recursion_pending();
    std::error_code fe;
    if (it->path().extension() == ".desktop" && it->is_regular_file(fe)) files.push_back(it->path());
    if (files.size() >= kMaxEntriesPerFolder) break;
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A flatpak application's own executable inside its installation: the
// entries of an installation sit in <installation>/exports/share/applications.
std::optional<std::filesystem::path> flatpakExecutable(const std::filesystem::path& entry_dir, const ExecProgram& p) {
  std::filesystem::path files =
      entry_dir.parent_path().parent_path().parent_path() / "app" / fs::FromUtf8(p.flatpak_app) / "current" / "active";
  std::string command = p.flatpak_command;
  if (command.empty()) {
    auto metadata = ReadUserFile(files / "metadata", kMaxEntryFile);
    if (!metadata) return std::nullopt;
    command = FlatpakMetadataCommand(*metadata).value_or("");
  }
  if (command.empty() || command.find("..") != std::string::npos) return std::nullopt;
  if (command.starts_with("/app/")) return files / "files" / fs::FromUtf8(command.substr(5));
  if (command.find('/') != std::string::npos) return std::nullopt;
  return files / "files" / "bin" / fs::FromUtf8(command);
}

std::optional<std::filesystem::path> entryExecutable(const std::filesystem::path& dir, const DesktopEntry& e) {
  auto args = SplitExec(e.exec);
  if (!args) return std::nullopt;
  auto program = ProgramOfExec(*args);
  if (!program) return std::nullopt;
  if (!program->flatpak_app.empty()) return flatpakExecutable(dir, *program);
  return FindOnPath(program->program);
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::vector<AppEntry> installedApps() {
  AppCollector apps(isRegularFile);
  for (const auto& dir : entryFolders()) {
    for (const auto& file : entryFiles(dir)) {
      auto text = ReadUserFile(file, kMaxEntryFile);
      if (!text) continue;
      auto entry = ParseDesktopEntry(*text);
      if (!entry || entry->type != "Application" || entry->hidden || entry->no_display || entry->name.empty())
        continue;
      auto exe = entryExecutable(dir, *entry);
      if (!exe) continue;
      apps.Offer(entry->name, fs::ToUtf8(*exe));
    }
  }
  return std::move(apps).Take();
}

}  // namespace orlix::system
