// The Windows integration against the real registry, DPAPI, shell and
// known folders (under Wine in our runs). Each test gets registry roots of
// its own: the current user's hive, the machine's and the classes are
// redirected to fresh keys, so the values written here touch nothing else.

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "app/system/identity.h"
#include "app/system/proxy.h"
#include "app/system/registry_windows.h"
#include "app/system/system.h"
#include "common/fs.h"
#include "common/win/wide.h"
#include "testing/spine/spine.h"
#include "testing/system/helpers.h"

namespace orlix::system {
namespace {

using systemtest::ReadAll;
using systemtest::ScopedEnv;

// Writes just the two bytes a Windows executable begins with, since the program search needs the
// file to be there and nothing in these tests runs it.
void touch(const std::filesystem::path& p) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << "MZ";
}

// Opens the key, or makes it along with missing parents. The caller owns the handle and has to
// close it; a failure is recorded and leaves it null.
HKEY createKey(HKEY root, const std::wstring& path) {
  HKEY k = nullptr;
  EXPECT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
  return k;
}

void setString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& value) {
  win::RegKey k(createKey(root, path));
  ASSERT_EQ(WriteString(k.get(), name, value), ERROR_SUCCESS);
}

void setDword(HKEY root, const std::wstring& path, const wchar_t* name, DWORD value) {
  win::RegKey k(createKey(root, path));
  ASSERT_EQ(WriteDword(k.get(), name, value), ERROR_SUCCESS);
}

// A missing key and a missing or non-text value all come back as nullopt. A test that must tell
// them apart asks keyExists as well.
std::optional<std::wstring> getString(HKEY root, const std::wstring& path, const wchar_t* name) {
  auto k = OpenKey(root, path.c_str(), KEY_QUERY_VALUE);
  if (!k) return std::nullopt;
  return ReadString(k->get(), name);
}

std::optional<uint64_t> getInteger(HKEY root, const std::wstring& path, const wchar_t* name) {
  auto k = OpenKey(root, path.c_str(), KEY_QUERY_VALUE);
  if (!k) return std::nullopt;
  return ReadInteger(k->get(), name);
}

bool keyExists(HKEY root, const std::wstring& path) { return OpenKey(root, path.c_str(), KEY_QUERY_VALUE).has_value(); }

class PrivateRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and a random number keep runs side by side, or leftovers of an aborted one,
    // from sharing a root.
    base_ = L"Software\\OrlixSystemTest\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(std::random_device{}());
    for (auto [root, name] : {std::pair{HKEY_CURRENT_USER, L"HKCU"}, std::pair{HKEY_LOCAL_MACHINE, L"HKLM"},
                              std::pair{HKEY_CLASSES_ROOT, L"HKCR"}}) {
      // From the second round on, HKEY_CURRENT_USER is already redirected, so the other two roots
      // are made inside the private one. Deleting base_ at the end therefore takes all three
      // along.
      HKEY k = createKey(HKEY_CURRENT_USER, base_ + L"\\" + name);
      // The system reads the computer's name from the machine's hive.
      if (root == HKEY_LOCAL_MACHINE) {
        for (const wchar_t* sub : {L"System\\CurrentControlSet\\Control\\ComputerName",
                                   L"System\\CurrentControlSet\\Services\\Tcpip\\Parameters"}) {
          // This still opens the real machine hive, because the redirect for it comes only after
          // the copy. Moving the override up would make the loop look in the empty key.
          auto from = OpenKey(HKEY_LOCAL_MACHINE, sub, KEY_READ);
          if (!from) continue;
          win::RegKey to(createKey(k, sub));
          ASSERT_EQ(RegCopyTreeW(from->get(), nullptr, to.get()), ERROR_SUCCESS);
        }
      }
      ASSERT_EQ(RegOverridePredefKey(root, k), ERROR_SUCCESS);
      // The system holds its own reference to the key after the override, so closing this handle
      // does not end the redirect.
      RegCloseKey(k);
    }
  }
  void TearDown() override {
    // Passing nullptr restores the real roots. This has to come before the delete, because base_
    // was first made in the real user hive and would not be found through the redirect.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT}) RegOverridePredefKey(root, nullptr);
    RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
  }

  std::wstring base_;
  spine::TempDir tmp_;
  // Without this, a development environment would make setAutostart return early and the Run value
  // test would fail.
  ScopedEnv dev_{"ORLIX_DEV", std::nullopt};
};

constexpr const wchar_t* kCrypto = L"SOFTWARE\\Microsoft\\Cryptography";
constexpr const wchar_t* kBios = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
constexpr const wchar_t* kRun = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kInternet = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::string hostName() {
  wchar_t buf[256];
  // Goes in as the size of the buffer and comes out as the length without the terminator, as the
  // view below needs it.
  DWORD n = 256;
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf, &n)) return "<no host name>";
  return win::Narrow(std::wstring_view(buf, n));
}

TEST_F(PrivateRegistry, HardwareIdFromMachineGuidOrHostName) {
  // The fresh machine hive has no MachineGuid, so this first id is the one derived from the host
  // name.
  std::string without = hwid();
  ASSERT_NE(hostName(), "");
  EXPECT_EQ(without, HwidFor(hostName()));
  EXPECT_EQ(hwid(), without) << "stable without MachineGuid";
  // An empty text must be treated like a missing one; otherwise machines with an empty value would
  // all share one id.
  setString(HKEY_LOCAL_MACHINE, kCrypto, L"MachineGuid", L"");
  EXPECT_EQ(hwid(), without) << "an empty MachineGuid";
  setString(HKEY_LOCAL_MACHINE, kCrypto, L"MachineGuid", L"9bff9f3a-54f1-4236-9783-fc6d1e0336fb");
  // A fixed input with a fixed result: any change to how the id is derived shows up here, even if
  // it stays stable from call to call.
  EXPECT_EQ(hwid(), "win-c70b3edd671e95fe482de988");
}

TEST_F(PrivateRegistry, DeviceModelFromTheBiosValues) {
  std::string fallback = "Windows PC " + hostName();
  EXPECT_EQ(deviceModel(), fallback) << "no BIOS key";
  // The blanks around the name must be gone in the expected text.
  setString(HKEY_LOCAL_MACHINE, kBios, L"SystemManufacturer", L" LENOVO ");
  setString(HKEY_LOCAL_MACHINE, kBios, L"SystemProductName", L"20XW");
  EXPECT_EQ(deviceModel(), "LENOVO 20XW");
  // A placeholder as the product name discards the manufacturer too, so the full fallback is
  // expected. The number in the next step drops only itself and keeps the manufacturer.
  setString(HKEY_LOCAL_MACHINE, kBios, L"SystemProductName", L"To Be Filled By O.E.M.");
  EXPECT_EQ(deviceModel(), fallback);
  setDword(HKEY_LOCAL_MACHINE, kBios, L"SystemProductName", 7);  // not a text: left out
  EXPECT_EQ(deviceModel(), "LENOVO");
}

// Uses no fixture, so these calls read the machine's real registry, and only the shape of the
// results can be checked.
TEST(WindowsIdentity, RealMachineValues) {
  std::string id = hwid();
  EXPECT_TRUE(std::regex_match(id, std::regex("win-[0-9a-f]{24}"))) << id;
  EXPECT_TRUE(std::regex_match(osVersion(), std::regex(R"(Windows 1[01] \(build \d+\))"))) << osVersion();
  EXPECT_FALSE(deviceModel().empty());
}

TEST_F(PrivateRegistry, AutostartRunValue) {
  EXPECT_FALSE(autostartOn());
  ASSERT_TRUE(setAutostart(true));
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  // The path comes from GetModuleFileNameW and not from fs::ProgramPath, so the test does not
  // repeat the code it checks.
  EXPECT_EQ(getString(HKEY_CURRENT_USER, kRun, L"ORLIX.net"), L"\"" + std::wstring(exe) + L"\" --tray");
  EXPECT_TRUE(autostartOn());
  ASSERT_TRUE(setAutostart(false));
  EXPECT_EQ(getString(HKEY_CURRENT_USER, kRun, L"ORLIX.net"), std::nullopt);
  EXPECT_FALSE(autostartOn());
  EXPECT_TRUE(setAutostart(false)) << "nothing to delete";

  // A number under the same name: the value exists, but ReadString gives no text for it, so
  // autostart counts as off.
  setDword(HKEY_CURRENT_USER, kRun, L"ORLIX.net", 1);
  EXPECT_FALSE(autostartOn()) << "a value that is not a text";
}

TEST_F(PrivateRegistry, DevelopmentRunLeavesTheRunKeyUntouched) {
  ScopedEnv dev("ORLIX_DEV", "1");
  ASSERT_TRUE(setAutostart(true));
  // The key itself must be missing, not only the value, since the CreateKey call in writeAutostart
  // would have made it in this fresh hive.
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, kRun));
  // A value from another installation shows that turning off in a development run deletes nothing
  // either.
  setString(HKEY_CURRENT_USER, kRun, L"ORLIX.net", L"\"C:\\elsewhere\\ORLIX.net.exe\" --tray");
  ASSERT_TRUE(setAutostart(false));
  EXPECT_EQ(getString(HKEY_CURRENT_USER, kRun, L"ORLIX.net"), L"\"C:\\elsewhere\\ORLIX.net.exe\" --tray");
}

TEST_F(PrivateRegistry, SystemProxyValues) {
  auto missing = setSystemProxy(true, "127.0.0.1:10809");
  ASSERT_FALSE(missing) << "no Internet Settings key";
  // Turning the proxy on must not create the settings key when the system has none.
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, kInternet)) << "nothing changed";
  EXPECT_FALSE(systemProxyIsOurs("127.0.0.1:10809"));

  // The unnamed RegKey closes its handle at the end of the statement; the key stays in the
  // registry, which is all the next step needs.
  win::RegKey(createKey(HKEY_CURRENT_USER, kInternet));
  ASSERT_TRUE(setSystemProxy(true, "127.0.0.1:10809"));
  EXPECT_EQ(getString(HKEY_CURRENT_USER, kInternet, L"ProxyServer"), L"127.0.0.1:10809");
  EXPECT_EQ(getString(HKEY_CURRENT_USER, kInternet, L"ProxyOverride"),
            L"localhost;127.*;10.*;172.16.*;192.168.*;<local>");
  EXPECT_EQ(getInteger(HKEY_CURRENT_USER, kInternet, L"ProxyEnable"), 1u);
  EXPECT_TRUE(systemProxyIsOurs("127.0.0.1:10809"));
  EXPECT_FALSE(systemProxyIsOurs("127.0.0.1:10808"));

  ASSERT_TRUE(setSystemProxy(false, "127.0.0.1:10809"));
  EXPECT_EQ(getInteger(HKEY_CURRENT_USER, kInternet, L"ProxyEnable"), 0u);
  // Turning off changes ProxyEnable and leaves the address, so a matching address alone must not
  // count as ours.
  EXPECT_EQ(getString(HKEY_CURRENT_USER, kInternet, L"ProxyServer"), L"127.0.0.1:10809") << "kept";
  EXPECT_FALSE(systemProxyIsOurs("127.0.0.1:10809"));
}

TEST_F(PrivateRegistry, SystemProxyOfSomebodyElse) {
  // An unset field leaves its value out of the registry. enable and enable_text write the same
  // value name with different types, and no case sets both.
  struct Case {
    const char* what;
    std::optional<DWORD> enable;
    std::optional<std::wstring> enable_text;
    std::optional<std::wstring> server;
  };
  const Case cases[] = {
      {"per-protocol list with our address", 1, std::nullopt, L"http=127.0.0.1:10809;https=127.0.0.1:10809"},
      {"one byte more", 1, std::nullopt, L"127.0.0.1:108090"},
      {"trailing semicolon", 1, std::nullopt, L"127.0.0.1:10809;"},
      {"another port", 1, std::nullopt, L"127.0.0.1:8080"},
      {"enable is 2", 2, std::nullopt, L"127.0.0.1:10809"},
      {"enable as text", std::nullopt, L"1", L"127.0.0.1:10809"},
      {"no server", 1, std::nullopt, std::nullopt},
      {"no enable", std::nullopt, std::nullopt, L"127.0.0.1:10809"},
  };
  for (const Case& c : cases) {
    // Starts each case with an empty key. Otherwise "no server" would still find the address of
    // the case before it.
    RegDeleteTreeW(HKEY_CURRENT_USER, kInternet);
    win::RegKey(createKey(HKEY_CURRENT_USER, kInternet));
    if (c.enable) setDword(HKEY_CURRENT_USER, kInternet, L"ProxyEnable", *c.enable);
    if (c.enable_text) setString(HKEY_CURRENT_USER, kInternet, L"ProxyEnable", *c.enable_text);
    if (c.server) setString(HKEY_CURRENT_USER, kInternet, L"ProxyServer", *c.server);
    EXPECT_FALSE(systemProxyIsOurs("127.0.0.1:10809")) << c.what;
  }
}

TEST_F(PrivateRegistry, InstalledProgramsFromUninstallEntries) {
  const std::wstring machine = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  // On 64-bit Windows, 32-bit programs register themselves under this branch, so it is searched
  // besides the plain one.
  const std::wstring wow = L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  const std::wstring user = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
  auto dir = tmp_.path();
  auto path = [&](const char* rel) { return win::Narrow((dir / fs::FromUtf8(rel)).wstring()); };
  for (const char* f : {"Telegram Desktop\\Telegram.exe", "Discord\\Discord.exe", "Other\\telegram.exe",
                        "App\\unins000.exe", "App\\Setup.exe", "App\\AppUpdater.EXE", "Браузер\\браузер.exe",
                        "Hidden\\hidden.exe", "Tool\\tool.exe"})
    touch(dir / fs::FromUtf8(f));
  // An empty name or icon leaves that value out. With both empty the key is still created, which
  // covers an entry that holds nothing.
  auto entry = [&](const std::wstring& root_path, HKEY root, const wchar_t* id, const std::wstring& name,
                   const std::wstring& icon) {
    std::wstring key = root_path + L"\\" + id;
    if (!name.empty()) setString(root, key, L"DisplayName", name);
    if (!icon.empty()) setString(root, key, L"DisplayIcon", icon);
    if (name.empty() && icon.empty()) win::RegKey(createKey(root, key));
  };
  auto w = [&](const char* rel) { return win::Wide(path(rel)); };
  // DisplayIcon may put quotes around the path and add a comma and an icon index. Both have to be
  // removed before the file can be found.
  entry(machine, HKEY_LOCAL_MACHINE, L"Telegram", L"Telegram Desktop", L"\"" + w("Telegram Desktop\\Telegram.exe") + L"\",0");
  // The files of this entry and the next two exist, so their names must be what leaves them out.
  // The last also has an upper-case extension and an icon index.
  entry(machine, HKEY_LOCAL_MACHINE, L"Uninst", L"App", w("App\\unins000.exe"));
  entry(machine, HKEY_LOCAL_MACHINE, L"Setup", L"App Setup", w("App\\Setup.exe"));
  entry(machine, HKEY_LOCAL_MACHINE, L"Update", L"App Updater", w("App\\AppUpdater.EXE") + L",1");
  entry(machine, HKEY_LOCAL_MACHINE, L"NoIcon", L"No icon", L"");
  // The program exists, but without a DisplayName there is nothing to show for it. The Tool entry
  // below names the same file and is listed.
  entry(machine, HKEY_LOCAL_MACHINE, L"NoName", L"", w("Tool\\tool.exe"));
  entry(machine, HKEY_LOCAL_MACHINE, L"Ico", L"Icon only", w("Tool\\tool.ico"));
  entry(machine, HKEY_LOCAL_MACHINE, L"Gone", L"Gone", L"C:\\nowhere\\gone.exe");
  entry(machine, HKEY_LOCAL_MACHINE, L"Empty", L"", L"");
  entry(machine, HKEY_LOCAL_MACHINE, L"Hidden", L"Hidden", w("Hidden\\hidden.exe"));
  // The entry is otherwise complete, with an existing program, so only this flag keeps it out of
  // the list.
  setDword(HKEY_LOCAL_MACHINE, machine + L"\\Hidden", L"SystemComponent", 1);
  entry(wow, HKEY_LOCAL_MACHINE, L"Discord", L"discord", L"  " + w("Discord\\Discord.exe") + L"  ");
  // The file name equals that of Telegram.exe apart from case, although the folder differs, so
  // only the first of the two is expected.
  entry(wow, HKEY_LOCAL_MACHINE, L"TelegramPortable", L"Telegram Portable", w("Other\\telegram.exe"));
  entry(user, HKEY_CURRENT_USER, L"Browser", L"Браузер", w("Браузер\\браузер.exe") + L",-101");
  // Arguments after the path must be cut off as well, not just an icon index.
  entry(user, HKEY_CURRENT_USER, L"Tool", L"Tool", w("Tool\\tool.exe") + L" /uninstall");

  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& e : installedApps()) got.emplace_back(e.name, e.path);
  // The order is part of the check: "discord" comes first only if case is ignored, since by bytes
  // it would follow "Tool".
  const std::vector<std::pair<std::string, std::string>> want = {
      {"discord", path("Discord\\Discord.exe")},
      {"Telegram Desktop", path("Telegram Desktop\\Telegram.exe")},
      {"Tool", path("Tool\\tool.exe")},
      {"Браузер", path("Браузер\\браузер.exe")},
  };
  EXPECT_EQ(got, want);
}

TEST_F(PrivateRegistry, NoUninstallKeysNoPrograms) { EXPECT_TRUE(installedApps().empty()); }

TEST_F(PrivateRegistry, TelegramLinksHandler) {
  EXPECT_FALSE(tgInstalled()) << "no tg protocol";
  auto tg = [&](const std::wstring& command) {
    // Removes the registration of the previous call. On the first call there is none, and the
    // result is not looked at.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, L"tg");
    setString(HKEY_CLASSES_ROOT, L"tg", L"URL Protocol", L"");
    // A null name writes the default value of the key, which is where Windows keeps the command of
    // a protocol.
    setString(HKEY_CLASSES_ROOT, L"tg\\shell\\open\\command", nullptr, command);
  };
  // Any real program registered for the links is enough here; it need not be Telegram itself.
  tg(L"\"C:\\windows\\system32\\notepad.exe\" -- \"%1\"");
  EXPECT_TRUE(tgInstalled());
  tg(L"\"C:\\windows\\system32\\OpenWith.exe\" \"%1\"");
  EXPECT_FALSE(tgInstalled()) << "the pick-an-app prompt is no Telegram";
}

TEST(WindowsShell, OpensAProgram) {
  spine::TempDir tmp;
  auto mark = tmp.path() / "mark";
  // Tells the started program where to leave its mark. It has to be set before shellOpen, because
  // a program receives its environment when it starts.
  ScopedEnv env("ORLIX_SYSTEM_MARK", fs::ToUtf8(mark));
  shellOpen(fs::ToUtf8(systemtest::SystemChildExe()));
  // The program runs on its own; its mark may exist a moment before it is written.
  for (int i = 0; i < 1000 && ReadAll(mark) != "opened"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ReadAll(mark), "opened");
  shellOpen(std::string("a\0b", 3));  // opens nothing, breaks nothing
}

TEST(WindowsShell, DesktopFolderExists) {
  auto desktop = desktopDir();
  EXPECT_TRUE(dirExists(desktop)) << fs::ToUtf8(desktop);
}

}  // namespace
}  // namespace orlix::system
