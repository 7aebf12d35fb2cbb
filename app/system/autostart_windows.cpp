/*
 * Starts the program with the session through one text value under the current user's Run key:
 * turning on writes it, turning off deletes it, and the state is whether a text can be read there.
 */
#include <windows.h>

#include "app/system/autostart.h"
#include "app/system/registry_windows.h"
#include "app/system/system.h"
#include "common/format.h"
#include "common/fs.h"
#include "common/win/error.h"

namespace orlix::system {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValue = L"ORLIX.net";

}  // namespace

Result<void> writeAutostart(bool on) {
  if (!on) {
    if (auto key = OpenKey(HKEY_CURRENT_USER, kRunKey, KEY_SET_VALUE)) RegDeleteValueW(key->get(), kValue);
    return {};
  }
  auto exe = fs::ProgramPath();
  if (!exe) return Fail(Errorf("autostart: %w", exe.error()));
  auto key = CreateKey(HKEY_CURRENT_USER, kRunKey, KEY_SET_VALUE);
  if (!key) return Fail(Errorf("autostart: %w", key.error()));
  // The quotes hold a path with blanks together: C:\My Apps\a.exe is stored as "C:\My Apps\a.exe"
  // --tray.
  if (LSTATUS rc = WriteString(key->get(), kValue, L"\"" + exe->native() + L"\" --tray"); rc != ERROR_SUCCESS)
    return Fail(win::CodeError("autostart: write Run value", static_cast<unsigned long>(rc)));
  return {};
}

bool autostartOn() {
  auto key = OpenKey(HKEY_CURRENT_USER, kRunKey, KEY_QUERY_VALUE);
  return key && ReadString(key->get(), kValue).has_value();
}

}  // namespace orlix::system
