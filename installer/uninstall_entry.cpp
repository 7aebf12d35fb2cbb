/*
 * Builds the values of the installed-programs entry and measures how much a folder holds.
 * DirSizeKB returns KiB, the unit UninstallValues takes for EstimatedSize; nothing here writes to
 * the registry.
 */
#include "installer/uninstall_entry.h"

#include <algorithm>
#include <limits>

#include "installer/folder.h"
#include "installer/names.h"

namespace orlix::installer {

std::vector<EntryValue> UninstallValues(const std::string& folder, uint32_t size_kb) {
  // Quoted because the path can contain spaces; the switches are appended after the closing quote,
  // so they stay separate arguments.
  const std::string uninstaller = "\"" + JoinDir(folder, kUninstaller) + "\"";
  auto text = [](const char* name, std::string v) { return EntryValue{name, false, std::move(v), 0}; };
  auto number = [](const char* name, uint32_t v) { return EntryValue{name, true, "", v}; };
  return {
      text("DisplayName", kProduct),
      text("DisplayVersion", kVersion),
      text("Publisher", kProduct),
      text("DisplayIcon", JoinDir(folder, kAppExe) + ",0"),
      text("InstallLocation", folder),
      text("UninstallString", uninstaller + " /uninstall"),
      text("QuietUninstallString", uninstaller + " /uninstall /quiet"),
      text("URLInfoAbout", kSiteUrl),
      text("HelpLink", kSupportUrl),
      number("NoModify", 1),
      number("NoRepair", 1),
      number("EstimatedSize", size_kb),
  };
}

uint32_t DirSizeKB(const std::filesystem::path& folder) {
  uint64_t bytes = 0;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied,
                                                   ec);
  // A missing folder sets ec at construction, so the loop is skipped and the size is 0.
  for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code fec;
    if (it->is_directory(fec)) continue;
    uint64_t size = it->file_size(fec);
    // On failure file_size returns the largest value, which would ruin the sum.
    if (!fec) bytes += size;
  }
  // Divided once over the total, so small files add up; a result beyond 32 bits is capped instead
  // of wrapping.
  return static_cast<uint32_t>(std::min<uint64_t>(bytes / 1024, std::numeric_limits<uint32_t>::max()));
}

}  // namespace orlix::installer
