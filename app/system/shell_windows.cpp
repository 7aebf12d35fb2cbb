/*
 * Hands targets to the Windows shell, asks its associations who handles tg links, and finds the
 * desktop folder with a fallback to the home folder. The functions share no state.
 */
#include <windows.h>
#include <shellapi.h>
#include <shlwapi.h>

#include "app/system/known_folder_windows.h"
#include "app/system/platform.h"
#include "app/system/system.h"
#include "common/strings.h"
#include "common/win/wide.h"

namespace orlix::system {

void shellOpen(std::string_view target) {
  // c_str() would end at an embedded NUL, so the shell would open a shorter target than the one
  // given.
  if (target.find('\0') != std::string_view::npos) return;
  ShellExecuteW(nullptr, L"open", win::Wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

bool tgInstalled() {
  wchar_t name[260];
  // Goes in as the buffer size in characters, not bytes.
  DWORD n = 260;
  // ASSOCF_IS_PROTOCOL, ASSOCSTR_FRIENDLYAPPNAME
  if (AssocQueryStringW(0x1000, static_cast<ASSOCSTR>(4), L"tg", nullptr, name, &n) != S_OK) return false;
  std::string friendly = ToLower(win::Narrow(std::wstring_view(name, wcsnlen(name, 260))));
  // Windows names its "pick an app" and store prompts when nothing is installed.
  return !friendly.empty() && friendly.find("openwith") == std::string::npos &&
         friendly.find("microsoft store") == std::string::npos;
}

// A known folder that does not exist on disk is passed over too.
std::filesystem::path desktopDir() {
  if (auto desktop = KnownFolder(FOLDERID_Desktop); desktop && dirExists(*desktop)) return *desktop;
  std::filesystem::path home = HomeDir();
  if (dirExists(home / L"Desktop")) return home / L"Desktop";
  return home;
}

}  // namespace orlix::system
