#include <windows.h>

#include "app/system/apps.h"
#include "app/system/registry_windows.h"
#include "common/win/wide.h"

namespace orlix::system {
namespace {

struct UninstallRoot {
  HKEY root;
  const wchar_t* path;
};
const UninstallRoot kRoots[] = {
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
};

bool pathExists(const std::string& path) { return GetFileAttributesW(win::Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

std::vector<AppEntry> installedApps() {
  AppCollector apps(pathExists);
  for (const UninstallRoot& r : kRoots) {
    auto root = OpenKey(r.root, r.path, KEY_ENUMERATE_SUB_KEYS);
    if (!root) continue;
    for (const std::wstring& name : SubkeyNames(root->get())) {
      auto entry = OpenKey(root->get(), name.c_str(), KEY_READ);
      if (!entry) continue;
      std::string display = win::Narrow(ReadString(entry->get(), L"DisplayName").value_or(L""));
      std::string icon = win::Narrow(ReadString(entry->get(), L"DisplayIcon").value_or(L""));
      if (display.empty() || icon.empty() || ReadInteger(entry->get(), L"SystemComponent") == 1u) continue;
      if (auto exe = IconExecutable(icon)) apps.Offer(display, *exe);
    }
  }
  return std::move(apps).Take();
}

}  // namespace orlix::system
