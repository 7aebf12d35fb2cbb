// The Windows operations against Wine's real registry, COM shell objects,
// file system and processes. The service is left alone here: the
// installation test in a fresh prefix covers it.

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "common/fs.h"
#include "common/win/wide.h"
#include "installer/folder.h"
#include "installer/machine.h"
#include "installer/process_windows.h"
#include "installer/session_windows.h"
#include "installer/uninstall_entry.h"
#include "testing/spine/spine.h"

namespace orlix::installer {
namespace {

using namespace std::chrono_literals;

// Gives nothing when the key or value is missing, when the value is not REG_SZ, or when the text
// does not fit the buffer. RegGetValueW ends the text with a null, so the buffer can be read as a
// C string. Of the possible views only KEY_WOW64_64KEY has an effect.
std::optional<std::string> RegText(HKEY root, const wchar_t* key, const wchar_t* name, REGSAM view = 0) {
  wchar_t buf[2048];
  DWORD bytes = sizeof buf;
  if (RegGetValueW(root, key, name, RRF_RT_REG_SZ | (view == KEY_WOW64_64KEY ? RRF_SUBKEY_WOW6464KEY : 0), nullptr,
                   buf, &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  return win::Narrow(buf);
}

std::optional<DWORD> RegNumber(HKEY root, const wchar_t* key, const wchar_t* name) {
  DWORD v = 0, bytes = sizeof v;
  if (RegGetValueW(root, key, name, RRF_RT_REG_DWORD, nullptr, &v, &bytes) != ERROR_SUCCESS) return std::nullopt;
  return v;
}

void SetText(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& v) {
  // The size is in bytes and includes the closing null: "abc" is stored as (3 + 1) * 2 = 8 bytes.
  RegSetKeyValueW(root, key, name, REG_SZ, v.c_str(), static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
}

void SetNumber(HKEY root, const wchar_t* key, const wchar_t* name, DWORD v) {
  RegSetKeyValueW(root, key, name, REG_DWORD, &v, sizeof v);
}

constexpr wchar_t kUninstall[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ORLIX.net";
constexpr wchar_t kRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kInternet[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The current user's hive of this process, moved to a key of its own for
// one test, so that tests of other programs in the same prefix (the app
// sets the system proxy) never see these values.
class PrivateUserHive {
 public:
  // The process id in the name keeps parallel runs apart. The key has to be opened before the
  // override; from then on HKEY_CURRENT_USER in this process means the private key, for the
  // machine under test as well as for the helpers above.
  PrivateUserHive() {
    name_ = L"Software\\OrlixInstallerTest\\" + std::to_wstring(GetCurrentProcessId());
    RegCreateKeyExW(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    ok_ = key_ != nullptr && RegOverridePredefKey(HKEY_CURRENT_USER, key_) == ERROR_SUCCESS;
  }
  ~PrivateUserHive() {
    // The override is lifted first because name_ is relative to the real hive. While it is active,
    // the delete calls below would search inside the private key and leave the key itself behind.
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (key_ != nullptr) RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\OrlixInstallerTest");  // when no other run uses it
  }
  bool ok() const { return ok_; }

 private:
  std::wstring name_;
  HKEY key_ = nullptr;
  bool ok_ = false;
};

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_ = NewWindowsMachine(clock_); }
  // Declared before machine_ and so destroyed after it, as NewWindowsMachine needs a clock that
  // outlives the machine.
  RealClock clock_;
  std::unique_ptr<Machine> machine_;
  spine::TempDir tmp_;
};

// This entry goes to the real HKEY_LOCAL_MACHINE, which PrivateUserHive does not redirect, so the
// test has to delete it itself. The values are read once directly from the registry and once
// through the machine, which checks writing and reading separately.
TEST_F(MachineTest, TheUninstallEntryIsWrittenInTheSixtyFourBitViewReadBackAndDeleted) {
  const std::string dir = fs::ToUtf8(tmp_.path() / "ORLIX.net");
  std::filesystem::create_directories(fs::FromUtf8(dir));
  std::ofstream(fs::FromUtf8(dir) / "OrlixService.exe", std::ios::binary) << std::string(3000, 's');
  ASSERT_TRUE(machine_->WriteUninstallEntry(dir).has_value());
  for (const EntryValue& v : UninstallValues(dir, 2)) {
    std::wstring name = win::Wide(v.name);
    if (v.number) {
      EXPECT_EQ(RegNumber(HKEY_LOCAL_MACHINE, kUninstall, name.c_str()), v.value) << v.name;
    } else {
      // The view matters in a 32-bit process, where HKLM\SOFTWARE is otherwise redirected to the
      // 32-bit copy of the key.
      EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, kUninstall, name.c_str(), KEY_WOW64_64KEY), v.text) << v.name;
    }
  }
  EXPECT_EQ(machine_->InstalledDir(), dir);
  EXPECT_EQ(machine_->InstalledVersion(), "1.0.1");
  machine_->DeleteUninstallEntry();
  EXPECT_EQ(machine_->InstalledDir(), "");
  EXPECT_EQ(machine_->InstalledVersion(), "");
  machine_->DeleteUninstallEntry();  // already gone
}

TEST_F(MachineTest, ShortcutsAreShellLinksInTheAllUsersFolders) {
  EXPECT_TRUE(machine_->StartMenuLink().ends_with(R"(\Programs\ORLIX.net.lnk)")) << machine_->StartMenuLink();
  EXPECT_TRUE(machine_->DesktopLink().ends_with(R"(\Desktop\ORLIX.net.lnk)")) << machine_->DesktopLink();
  const std::string link = fs::ToUtf8(tmp_.path() / "ORLIX.net.lnk");
  const std::string target = R"(C:\Program Files\ORLIX.net\ORLIX.net.exe)";
  ASSERT_TRUE(machine_->Shortcut(link, target, R"(C:\Program Files\ORLIX.net)", "ORLIX.net").has_value());
  auto data = fs::ReadFile(fs::FromUtf8(link), 1 << 16);
  ASSERT_TRUE(data.has_value());
  // A shell link begins with a 76-byte header whose first field is its own size, 0x4C, stored with
  // the low byte first. A file with any content after the header is therefore longer than 76
  // bytes. The length 4 is given to the string below because a plain literal would end at its
  // first zero.
  ASSERT_GT(data->size(), 76u);
  EXPECT_EQ(data->substr(0, 4), std::string("\x4c\0\0\0", 4));  // a shell link header
  machine_->RemoveFile(link);
  EXPECT_FALSE(std::filesystem::exists(fs::FromUtf8(link)));
  // An empty link path and a link in a folder that does not exist both have to come back as
  // errors.
  auto nowhere = machine_->Shortcut("", target, "", "ORLIX.net");
  ASSERT_FALSE(nowhere.has_value());
  auto bad = machine_->Shortcut(fs::ToUtf8(tmp_.path() / "missing" / "x.lnk"), target, "", "ORLIX.net");
  EXPECT_FALSE(bad.has_value());
}

TEST_F(MachineTest, OnlyTheAppsOwnSystemProxyIsSwitchedOff) {
  PrivateUserHive hive;
  ASSERT_TRUE(hive.ok());
  // Host and port must both match. The second case has the right host with another port, the third
  // the right port on another host, and both stay enabled.
  struct Case {
    const wchar_t* server;
    DWORD after;
  } cases[] = {{L"127.0.0.1:10809", 0}, {L"127.0.0.1:8080", 1}, {L"proxy.corp:10809", 1}};
  for (const auto& c : cases) {
    SetText(HKEY_CURRENT_USER, kInternet, L"ProxyServer", c.server);
    // Enabled again for each case, since the first one leaves the value at 0.
    SetNumber(HKEY_CURRENT_USER, kInternet, L"ProxyEnable", 1);
    machine_->ResetProxy();
    EXPECT_EQ(RegNumber(HKEY_CURRENT_USER, kInternet, L"ProxyEnable"), c.after) << win::Narrow(c.server);
    EXPECT_EQ(RegText(HKEY_CURRENT_USER, kInternet, L"ProxyServer"), win::Narrow(c.server));
  }
}

TEST_F(MachineTest, AutostartValueGoesAndOtherProgramsStay) {
  PrivateUserHive hive;
  ASSERT_TRUE(hive.ok());
  SetText(HKEY_CURRENT_USER, kRun, L"ORLIX.net", L"\"C:\\x\\ORLIX.net.exe\" --tray");
  SetText(HKEY_CURRENT_USER, kRun, L"OrlixTestOther", L"other.exe");
  machine_->RemoveAutostart();
  EXPECT_EQ(RegText(HKEY_CURRENT_USER, kRun, L"ORLIX.net"), std::nullopt);
  EXPECT_EQ(RegText(HKEY_CURRENT_USER, kRun, L"OrlixTestOther"), "other.exe");
  // The value is already gone here; removing it again only has to return quietly.
  machine_->RemoveAutostart();
}

TEST_F(MachineTest, UserDataFoldersGoOnlyWhereTheirVariablesPoint) {
  // Both roots get a product folder with a subfolder in it and a neighbour named Other, to show
  // that the removal is recursive but stays within the product's folder.
  const auto program_data = tmp_.path() / "ProgramData", app_data = tmp_.path() / "AppData";
  for (const auto& d : {program_data, app_data}) {
    std::filesystem::create_directories(d / "ORLIX.net" / "logs");
    std::filesystem::create_directories(d / "Other");
  }
  // The old values are copied into strings because changing the environment can invalidate the
  // pointers _wgetenv returns. They are put back right after the call, before the expectations, so
  // later tests see the usual environment.
  std::wstring saved_pd = _wgetenv(L"ProgramData"), saved_ad = _wgetenv(L"APPDATA");
  _wputenv_s(L"ProgramData", program_data.c_str());
  _wputenv_s(L"APPDATA", app_data.c_str());
  machine_->RemoveUserData();
  _wputenv_s(L"ProgramData", saved_pd.c_str());
  _wputenv_s(L"APPDATA", saved_ad.c_str());
  for (const auto& d : {program_data, app_data}) {
    EXPECT_FALSE(std::filesystem::exists(d / "ORLIX.net")) << fs::ToUtf8(d);
    EXPECT_TRUE(std::filesystem::exists(d / "Other")) << fs::ToUtf8(d);
  }
}

TEST_F(MachineTest, AProductFolderHoldsTheProduct) {
  const std::string dir = fs::ToUtf8(tmp_.path() / "ORLIX.net");
  std::filesystem::create_directories(fs::FromUtf8(dir));
  EXPECT_FALSE(IsProductFolder(dir));  // the user's own folder of that name
  // One byte of content is enough, so the file does not have to be a real program to mark the
  // folder.
  std::ofstream(fs::FromUtf8(dir) / "uninstall.exe") << "x";
  EXPECT_TRUE(IsProductFolder(dir));
  // The parent has the product only one level down and does not count as a product folder itself.
  EXPECT_FALSE(IsProductFolder(fs::ToUtf8(tmp_.path())));
}

TEST_F(MachineTest, HiddenProgramsGiveTheirOutputAndExitCode) {
  // cmd runs the three commands in turn: one line to standard output, one to standard error, then
  // exit code 7. Finding both words in the one output text shows that both streams are captured.
  auto r = RunHidden(SystemProgram("cmd.exe"), {"/c", "echo out & echo err 1>&2 & exit 7"});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->exit_code, 7u);
  EXPECT_NE(r->output.find("out"), std::string::npos) << r->output;
  EXPECT_NE(r->output.find("err"), std::string::npos) << r->output;
  // A program that cannot be started is an error, not a result with an exit code.
  auto missing = RunHidden(fs::ToUtf8(tmp_.path() / "none.exe"), {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Text().starts_with("start ")) << missing.error().Text();
}

// Wine gives every process the console session's user token, so the start
// as that user is the path taken here, as for the service's installer.
TEST_F(MachineTest, TheAppStartsInTheUsersSessionWithItsArguments) {
  // The space in the path checks that the program name survives being put into a command line.
  const auto folder = tmp_.path() / "with space";
  std::filesystem::create_directories(folder);
  const auto app = folder / "ORLIX.net.exe";
  std::filesystem::copy_file(spine::TestProgramDir() / "winws_standin.exe", app);
  std::filesystem::create_directories(tmp_.path() / "work");
  std::ofstream(tmp_.path() / "work" / "exit-after-ms") << 0;
  wchar_t saved[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, saved);
  // The launched program leaves its args- file in its working directory, so the current directory
  // is switched just for the launch. It is restored before any assertion can end the test, as
  // Windows does not remove a folder that is a process's current directory.
  SetCurrentDirectoryW((tmp_.path() / "work").c_str());
  LaunchInUserSession(fs::ToUtf8(app), {"--updated", "--tray"});
  SetCurrentDirectoryW(saved);
  std::optional<std::string> args;
  // The program starts asynchronously, so the folder is polled up to 1000 times with 10 ms between
  // tries, about 10 s in all.
  for (int i = 0; i < 1000 && !args; ++i) {
    for (const auto& e : std::filesystem::directory_iterator(tmp_.path() / "work")) {
      if (fs::ToUtf8(e.path().filename()).starts_with("args-")) args = fs::ReadFile(e.path(), 1000).value_or("");
    }
    // The file can be seen before its text has been written. An empty read is therefore reset and
    // tried again; kept as it is, it would end the loop with an empty result.
    if (!args || args->empty()) {
      args.reset();
      std::this_thread::sleep_for(10ms);
    }
  }
  ASSERT_TRUE(args.has_value()) << "the app was not started";
  EXPECT_EQ(*args, "--updated\n--tray\n");
}

}  // namespace
}  // namespace orlix::installer
