#include <windows.h>

#include "app/system/autostart.h"
#include "app/system/registry_windows.h"
#include "app/system/system.h"
#include "common/win/error.h"

namespace orlix::system {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValue = L"ORLIX.net";

Result<std::wstring> programPath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Fail(win::LastError("autostart: program path"));
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

Result<void> writeAutostart(bool on) {
  if (!on) {
    if (auto key = OpenKey(HKEY_CURRENT_USER, kRunKey, KEY_SET_VALUE)) RegDeleteValueW(key->get(), kValue);
    return {};
  }
  auto exe = programPath();
  if (!exe) return Fail(exe.error());
  auto key = CreateKey(HKEY_CURRENT_USER, kRunKey, KEY_SET_VALUE);
  if (!key) return Fail(Errorf("autostart: %w", key.error()));
  if (LSTATUS rc = WriteString(key->get(), kValue, L"\"" + *exe + L"\" --tray"); rc != ERROR_SUCCESS)
    return Fail(win::CodeError("autostart: write Run value", static_cast<unsigned long>(rc)));
  return {};
}

bool autostartOn() {
  auto key = OpenKey(HKEY_CURRENT_USER, kRunKey, KEY_QUERY_VALUE);
  return key && ReadString(key->get(), kValue).has_value();
}

}  // namespace orlix::system
