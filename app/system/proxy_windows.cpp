/*
 * Switches the current user's Windows proxy through registry values and notifies running programs.
 * setSystemProxy writes the values and then sends two notices; systemProxyIsOurs reads the same
 * key back and compares it with the address.
 */
#include <windows.h>
#include <wininet.h>

#include "app/system/proxy.h"
#include "app/system/registry_windows.h"
#include "app/system/system.h"
#include "common/win/wide.h"

namespace orlix::system {
namespace {

constexpr const wchar_t* kSettingsKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr DWORD kSettingsChanged = 39;  // INTERNET_OPTION_SETTINGS_CHANGED
constexpr DWORD kRefresh = 37;          // INTERNET_OPTION_REFRESH

}  // namespace

Result<void> setSystemProxy(bool on, std::string_view address) {
  auto key = OpenKey(HKEY_CURRENT_USER, kSettingsKey, KEY_SET_VALUE);
  if (!key) return Fail(Errorf("system proxy: %w", key.error()));
  if (on) {
    WriteString(key->get(), L"ProxyServer", win::Wide(address));
    WriteString(key->get(), L"ProxyOverride", win::Wide(kProxyOverride));
    // Comes after the address and the exceptions, so the switch is not turned on ahead of them.
    WriteDword(key->get(), L"ProxyEnable", 1);
  } else {
    // The address stays in the registry; a proxy that is off is not ours whatever it names.
    WriteDword(key->get(), L"ProxyEnable", 0);
  }
  // Programs that are running read the new settings only when told.
  InternetSetOptionW(nullptr, kSettingsChanged, nullptr, 0);
  InternetSetOptionW(nullptr, kRefresh, nullptr, 0);
  return {};
}

bool systemProxyIsOurs(std::string_view address) {
  auto key = OpenKey(HKEY_CURRENT_USER, kSettingsKey, KEY_QUERY_VALUE);
  if (!key) return false;
  auto enabled = ReadInteger(key->get(), L"ProxyEnable");
  auto server = ReadString(key->get(), L"ProxyServer");
  if (!server) return false;
  // A missing ProxyEnable compares unequal to 1 and so counts as off.
  return ProxyIsOurs(enabled == 1u, win::Narrow(*server), address);
}

}  // namespace orlix::system
