// The Windows desktop of the App tests: APPDATA, LOCALAPPDATA and desktop
// folders of their own, and the user's registry and the classes redirected for this
// process into private keys, where link handlers are registered the way
// programs register them (Telegram "installed" = a handler for "tg" links)
// and the system proxy is the WinINet setting they hold. Nothing of the
// Wine prefix's own settings changes, so other test programs meet none of it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "app/app/app_testing.h"
#include "common/win/wide.h"
#include "testing/spine/spine.h"

namespace orlix::app::testing {
namespace {

void SetEnv(const wchar_t* name, const std::filesystem::path& value) { _wputenv_s(name, value.c_str()); }

// A handler of `scheme` (or of a shell class such as Folder).
void RegisterHandler(const std::wstring& name, const std::filesystem::path& program, bool protocol) {
  if (protocol) RegSetKeyValueW(HKEY_CLASSES_ROOT, name.c_str(), L"URL Protocol", REG_SZ, L"", sizeof(wchar_t));
  const std::wstring command = L"\"" + program.wstring() + L"\" \"%1\"";
  RegSetKeyValueW(HKEY_CLASSES_ROOT, (name + L"\\shell\\open\\command").c_str(), nullptr, REG_SZ, command.c_str(),
                  static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
}

void RemoveHandler(const std::wstring& name) { RegDeleteTreeW(HKEY_CLASSES_ROOT, name.c_str()); }

HKEY CreateKey(HKEY root, const std::wstring& path) {
  HKEY k = nullptr;
  RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  return k;
}

}  // namespace

struct Desktop::Platform {
  std::filesystem::path helper;
  std::wstring registry;  // under the real HKCU
};

Desktop::Desktop() : platform_(std::make_shared<Platform>()) {
  std::random_device rd;
  root_ = std::filesystem::temp_directory_path() / ("orlix-app-test-" + std::to_string(rd()));
  std::filesystem::create_directories(root_ / "AppData");
  std::filesystem::create_directories(root_ / "LocalAppData");
  SetEnv(L"APPDATA", root_ / "AppData");
  SetEnv(L"LOCALAPPDATA", root_ / "LocalAppData");
  SetEnv(L"ORLIX_TEST_RECORD", recordFile());
  _wputenv_s(L"ORLIX_DEV", L"");
  _wputenv_s(L"HTTPS_PROXY", L"");
  _wputenv_s(L"HTTP_PROXY", L"");
  (void)spine::TestPipeName();
  platform_->registry = L"Software\\OrlixAppTest\\" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(rd());
  HKEY user = CreateKey(HKEY_CURRENT_USER, platform_->registry + L"\\HKCU");
  HKEY classes = CreateKey(HKEY_CURRENT_USER, platform_->registry + L"\\HKCR");
  // The proxy setting is written into a key that is always there.
  RegCloseKey(CreateKey(user, L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"));
  // Reports are saved on the desktop; Wine's is the Unix home, shared by
  // every prefix and every test run at the same time.
  std::filesystem::create_directories(root_ / "Desktop");
  const std::wstring desktop = (root_ / "Desktop").wstring();
  RegSetKeyValueW(user, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", L"Desktop",
                  REG_EXPAND_SZ, desktop.c_str(), static_cast<DWORD>((desktop.size() + 1) * sizeof(wchar_t)));
  RegOverridePredefKey(HKEY_CURRENT_USER, user);
  RegOverridePredefKey(HKEY_CLASSES_ROOT, classes);
  RegCloseKey(user);
  RegCloseKey(classes);
  platform_->helper = spine::TestProgramDir() / "app_test_helper.exe";
  for (const wchar_t* scheme : {L"https", L"http"}) RegisterHandler(scheme, platform_->helper, true);
  for (const wchar_t* cls : {L"Folder", L"Directory"}) RegisterHandler(cls, platform_->helper, false);
  SetTelegramInstalled(false);
}

void Desktop::SetTelegramInstalled(bool on) {
  if (on) RegisterHandler(L"tg", platform_->helper, true);
  else RemoveHandler(L"tg");
}

void Desktop::Close() {
  RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
  RegDeleteTreeW(HKEY_CURRENT_USER, platform_->registry.c_str());
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

}  // namespace orlix::app::testing
