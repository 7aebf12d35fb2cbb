// The browser started under a parent of our choosing, with the real Win32
// process API (Wine has it): the stand-in browser, and a helper process of
// the test's own as the parent, standing in for the desktop shell.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "app/shell/browser_windows.h"
#include "app/shell/devtools.h"
#include "common/fs.h"
#include "common/win/handle.h"
#include "common/win/wide.h"
#include "testing/spine/spine.h"

namespace orlix::shell {
namespace {

std::filesystem::path StandIn() { return spine::TestProgramDir() / "shell_standin_browser.exe"; }

bool Elevated(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return false;
  win::Handle owned(token);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  return GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
         elevation.TokenIsElevated != 0;
}

// Our token's unelevated twin when we run elevated (Wine hands one out as
// Windows does), as a primary token; empty otherwise.
win::Handle UnelevatedToken() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  win::Handle ours(token);
  TOKEN_LINKED_TOKEN linked{};
  DWORD size = 0;
  if (!Elevated(GetCurrentProcess()) ||
      !GetTokenInformation(ours.get(), TokenLinkedToken, &linked, sizeof linked, &size))
    return {};
  win::Handle twin(linked.LinkedToken);
  HANDLE primary = nullptr;
  if (!DuplicateTokenEx(twin.get(), MAXIMUM_ALLOWED, nullptr, SecurityIdentification, TokenPrimary, &primary))
    return {};
  return win::Handle(primary);
}

// A process that never runs a line of its own, a parent for as long as the
// test keeps it: the system's command processor, started suspended, and
// unelevated where we are elevated, like the desktop shell of an elevated
// program.
class Helper {
 public:
  Helper() {
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    std::wstring exe = std::wstring(system) + L"\\cmd.exe";
    std::wstring cmdline = L"cmd.exe";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    win::Handle token = UnelevatedToken();
    BOOL ok = token ? CreateProcessAsUserW(token.get(), exe.c_str(), cmdline.data(), nullptr, nullptr, FALSE,
                                           CREATE_SUSPENDED, nullptr, nullptr, &si, &pi)
                    : CreateProcessW(exe.c_str(), cmdline.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                                     nullptr, &si, &pi);
    if (!ok) return;
    CloseHandle(pi.hThread);
    process_.reset(pi.hProcess);
  }
  ~Helper() { End(); }
  void End() {
    if (!process_) return;
    TerminateProcess(process_.get(), 0);
    WaitForSingleObject(process_.get(), 5000);
  }
  HANDLE get() const { return process_.get(); }
  DWORD pid() const { return GetProcessId(process_.get()); }

 private:
  win::Handle process_;
};

// The stand-in browsers whose parent is `parent`.
std::vector<DWORD> BrowsersUnder(DWORD parent) {
  std::vector<DWORD> found;
  win::FileHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap.get(), &e); ok; ok = Process32NextW(snap.get(), &e)) {
    if (e.th32ParentProcessID == parent && _wcsicmp(e.szExeFile, L"shell_standin_browser.exe") == 0)
      found.push_back(e.th32ProcessID);
  }
  return found;
}

// The two handle values the browser was told on its command line.
std::vector<HANDLE> PipeValues(const std::string& record) {
  std::smatch m;
  if (!std::regex_search(record, m, std::regex("--remote-debugging-io-pipes=(\\d+),(\\d+)"))) return {};
  return {reinterpret_cast<HANDLE>(static_cast<intptr_t>(std::stoll(m[1]))),
          reinterpret_cast<HANDLE>(static_cast<intptr_t>(std::stoll(m[2])))};
}

bool ValidIn(HANDLE process, HANDLE value) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(process, value, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) return false;
  CloseHandle(copy);
  return true;
}

// A started browser and our client of its pipe; the browser ends first.
struct Talking {
  explicit Talking(StartedBrowser s)
      : dt(std::move(s.pipe), [](const DevtoolsEvent&) {}), process(std::move(s.process)) {}
  Devtools dt;
  std::unique_ptr<BrowserProcess> process;
};

class BrowserUnder : public ::testing::Test {
 protected:
  BrowserUnder() { SetEnvironmentVariableW(L"ORLIX_STANDIN_RECORD", (dir_.path() / "record.txt").wstring().c_str()); }
  ~BrowserUnder() override { SetEnvironmentVariableW(L"ORLIX_STANDIN_RECORD", nullptr); }
  std::string Record() { return fs::ReadFile(dir_.path() / "record.txt", 1 << 20).value_or(""); }

  // The one browser under `parent` answers over its pipe (so a command went
  // in and its answer came out), and ends once its process object goes,
  // whichever parent it has. Returns its process id.
  DWORD ExpectAnswering(Talking& b, DWORD parent) {
    auto version = b.dt.Call("Browser.getVersion");
    EXPECT_TRUE(version) << version.error().Text();
    if (version) {
      EXPECT_EQ(version->value("product", ""), "StandIn/1.0");
    }
    auto under = BrowsersUnder(parent);
    EXPECT_EQ(under.size(), 1u);
    return under.empty() ? 0 : under[0];
  }
  void ExpectEndsWithItsProcessObject(Talking& b, DWORD pid) {
    win::Handle browser(OpenProcess(SYNCHRONIZE, FALSE, pid));
    ASSERT_TRUE(browser);
    b.process.reset();  // the job ends the browser
    EXPECT_EQ(WaitForSingleObject(browser.get(), 5000), WAIT_OBJECT_0);
  }

  spine::TempDir dir_;
};

TEST_F(BrowserUnder, TheGivenParentIsTheBrowsersAndKeepsNoneOfItsPipeEnds) {
  // Ends after the helper: a pipe end left in the helper would otherwise
  // keep the client waiting for the pipe's end.
  std::optional<Talking> b;
  Helper helper;
  ASSERT_TRUE(helper.get());
  auto started = StartBrowserUnder(helper.get(), StandIn(), {"--no-first-run"});
  ASSERT_TRUE(started) << started.error().Text();
  EXPECT_TRUE(started->fallback);
  b.emplace(std::move(*started));
  DWORD pid = ExpectAnswering(*b, helper.pid());
  ASSERT_NE(pid, 0u);
  EXPECT_TRUE(BrowsersUnder(GetCurrentProcessId()).empty());
  // The values the browser was given are its pipe ends, and no longer
  // anything in the parent they were copied through.
  auto values = PipeValues(Record());
  ASSERT_EQ(values.size(), 2u) << Record();
  win::Handle browser(OpenProcess(PROCESS_DUP_HANDLE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  ASSERT_TRUE(browser);
  // It runs with the parent's token: unelevated while we are elevated.
  EXPECT_EQ(Elevated(browser.get()), Elevated(helper.get()));
  if (Elevated(GetCurrentProcess())) {
    EXPECT_FALSE(Elevated(browser.get()));
  }
  for (HANDLE v : values) {
    EXPECT_TRUE(ValidIn(browser.get(), v));
    EXPECT_FALSE(ValidIn(helper.get(), v));
  }
  ExpectEndsWithItsProcessObject(*b, pid);
}

// A browser that refuses to run under the shell is started again as ours.
TEST_F(BrowserUnder, TheFallbackStartsTheBrowserAsOurs) {
  Helper helper;
  ASSERT_TRUE(helper.get());
  auto started = StartBrowserUnder(helper.get(), StandIn(), {});
  ASSERT_TRUE(started && started->fallback);
  auto again = started->fallback();
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_FALSE(again->fallback);
  Talking b(std::move(*again));
  DWORD pid = ExpectAnswering(b, GetCurrentProcessId());
  ASSERT_NE(pid, 0u);
  ExpectEndsWithItsProcessObject(b, pid);
}

// No parent of another, or one that has exited: the browser is our child.
TEST_F(BrowserUnder, WithoutALiveParentTheBrowserIsOurs) {
  Helper exited;
  ASSERT_TRUE(exited.get());
  exited.End();
  for (HANDLE parent : {HANDLE(nullptr), exited.get()}) {
    SCOPED_TRACE(parent == nullptr ? "no parent" : "an exited parent");
    auto started = StartBrowserUnder(parent, StandIn(), {});
    ASSERT_TRUE(started) << started.error().Text();
    EXPECT_FALSE(started->fallback);
    Talking b(std::move(*started));
    DWORD pid = ExpectAnswering(b, GetCurrentProcessId());
    ASSERT_NE(pid, 0u);
    ExpectEndsWithItsProcessObject(b, pid);
  }
}

}  // namespace
}  // namespace orlix::shell
