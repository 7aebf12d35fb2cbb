// ORLIX.net.exe as a black box under Wine: real tray hosts and window
// processes against a real `OrlixService debug`. No Chromium runs under
// Wine, so the window's browser is our stand-in that speaks the debugging
// pipe (found where Edge would be); the tray's clicks are the messages the
// shell sends its hidden window.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "common/fs.h"
#include "common/win/wide.h"
#include "service/ipc/client.h"
#include "service/ipc/line_reader.h"
#include "service/ipc/pipe.h"
#include "service/ipc/records.h"
#include "testing/shell/eventually.h"
#include "testing/spine/spine.h"

namespace orlix::app {
namespace {

constexpr UINT kToggle = 1000, kQuit = 1003;      // the menu's first and fourth items

using orlix::testing::Eventually;

bool EventExists(const std::string& name) {
  HANDLE h = OpenEventW(SYNCHRONIZE, FALSE, win::Wide(name).c_str());
  if (h == nullptr) return false;
  CloseHandle(h);
  return true;
}

struct Proc {
  DWORD pid, parent;
  std::wstring exe;
};

std::vector<Proc> Processes() {
  std::vector<Proc> all;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) all.push_back({e.th32ProcessID, e.th32ParentProcessID, e.szExeFile});
  CloseHandle(snap);
  return all;
}

std::vector<DWORD> ChildrenOf(DWORD parent, const std::wstring& exe) {
  std::vector<DWORD> found;
  for (const auto& p : Processes()) {
    if (p.parent == parent && _wcsicmp(p.exe.c_str(), exe.c_str()) == 0) found.push_back(p.pid);
  }
  return found;
}

// Stands between the programs and the service on a pipe of its own: passes
// each request on and its answer back, and counts the "status" requests.
// The pipe's requests and answers alternate, so one thread per connection
// reads a request, then its answer.
class PipeRelay {
 public:
  PipeRelay(std::string name, std::string service) : name_(std::move(name)), service_(std::move(service)) {
    auto listener = ipc::ListenPipe(name_, {});
    if (!listener) {
      ADD_FAILURE() << "relay: " << listener.error().Text();
      return;
    }
    listener_ = std::move(*listener);
    accepting_ = std::thread([this] { acceptAll(); });
  }
  ~PipeRelay() {
    if (listener_) listener_->Close();
    if (accepting_.joinable()) accepting_.join();
    for (const auto& c : conns_) c->Interrupt();
    for (auto& t : serving_) t.join();
  }
  const std::string& name() const { return name_; }
  int statuses() const { return statuses_; }

 private:
  void acceptAll() {
    for (;;) {
      auto from = listener_->Accept();
      if (!from) return;  // closed
      auto to = ipc::DialPipe(service_, std::chrono::seconds(5));
      if (!to) continue;  // the caller finds the service gone, as it would be
      std::shared_ptr<ipc::PipeConn> a(std::move(*from)), b(std::move(*to));
      conns_.push_back(a);
      conns_.push_back(b);
      serving_.emplace_back([this, a, b] { serve(*a, *b); });
    }
  }
  void serve(ipc::PipeConn& from, ipc::PipeConn& to) {
    constexpr size_t kMaxLine = 16 << 20;
    ipc::LineReader requests(from, 4096, kMaxLine), answers(to, 4096, kMaxLine);
    for (;;) {
      auto request = requests.Next();
      if (!request || !*request) return;
      ipc::Request r;
      if (json::DecodeText(**request, r) && r.method == "status") ++statuses_;
      if (!to.Write(std::string(**request) + "\n")) return;
      auto answer = answers.Next();
      if (!answer || !*answer) return;
      if (!from.Write(std::string(**answer) + "\n")) return;
    }
  }

  std::string name_, service_;
  std::unique_ptr<ipc::PipeListener> listener_;
  std::thread accepting_;
  std::vector<std::shared_ptr<ipc::PipeConn>> conns_;  // the accepting thread's until it ends
  std::vector<std::thread> serving_;
  std::atomic<int> statuses_{0};
};

class ProgramUnderWine : public ::testing::Test {
 protected:
  ProgramUnderWine() {
    KillLeftovers();
    auto edge = dir_.path() / "local" / "Microsoft" / "Edge" / "Application";
    std::filesystem::create_directories(edge);
    std::filesystem::copy_file(spine::TestProgramDir() / "shell_standin_browser.exe", edge / "msedge.exe");
    service_.Start();
    env_ = {{"LOCALAPPDATA", fs::ToUtf8(dir_.path() / "local")},
            {"ORLIX_STANDIN_RECORD", fs::ToUtf8(record())},
            {"ORLIX_PIPE_NAME", service_.pipe()},
            {"ORLIX_DEV", "1"}};  // names of their own beside any other run
  }
  ~ProgramUnderWine() override { KillLeftovers(); }
  // Whatever an earlier case left running: a window outlives its killed
  // host, and would hold the window's single-instance lock. Only these
  // tests run these programs in the prefix.
  static void KillLeftovers() {
    for (const auto& p : Processes()) {
      if (p.pid != GetCurrentProcessId() && (_wcsicmp(p.exe.c_str(), L"ORLIX.net.exe") == 0 ||
                                             _wcsicmp(p.exe.c_str(), L"msedge.exe") == 0))
        Kill(p.pid);
    }
  }
  static void Kill(DWORD pid) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (h == nullptr) return;
    TerminateProcess(h, 137);
    WaitForSingleObject(h, 5000);
    CloseHandle(h);
  }
  std::filesystem::path record() const { return dir_.path() / "browser.txt"; }
  std::string Record() const { return fs::ReadFile(record(), 1 << 20).value_or(""); }
  std::filesystem::path exe() const { return spine::TestProgramDir() / "ORLIX.net.exe"; }
  std::unique_ptr<spine::ChildProcess> Start(const std::vector<std::string>& args, const std::string& tag) {
    return std::make_unique<spine::ChildProcess>(exe(), args, env_, dir_.path() / (tag + ".out"), dir_.path() / (tag + ".err"));
  }
  DWORD Host() {
    auto hosts = ChildrenOf(GetCurrentProcessId(), L"ORLIX.net.exe");
    return hosts.size() == 1 ? hosts[0] : 0;
  }
  std::vector<DWORD> Windows() { return Host() == 0 ? std::vector<DWORD>{} : ChildrenOf(Host(), L"ORLIX.net.exe"); }
  HWND TrayWindow() {
    for (HWND h = nullptr; (h = FindWindowExW(HWND_MESSAGE, h, L"ORLIX.net.tray", nullptr)) != nullptr;) {
      DWORD pid = 0;
      GetWindowThreadProcessId(h, &pid);
      if (pid == Host()) return h;
    }
    return nullptr;
  }
  std::string State() {
    ipc::Client c(service_.pipe());
    ipc::Status st;
    return c.CallNoParams("status", st) ? st.state : "unreachable";
  }

  spine::TempDir dir_;
  spine::DebugService service_;
  spine::Env env_;
};

TEST_F(ProgramUnderWine, ASecondHostHandsOverAndAKilledWindowLeavesTheHostRunning) {
  auto host = Start({"--tray"}, "host");
  ASSERT_TRUE(Eventually([] { return EventExists("Local\\ORLIX.net.host.show.dev"); }));
  EXPECT_FALSE(EventExists("Local\\ORLIX.net.window.show.dev")) << "--tray opens no window";

  EXPECT_EQ(spine::RunProgram(exe(), {}, env_).exit_code, 0);
  ASSERT_TRUE(Eventually([] { return EventExists("Local\\ORLIX.net.window.show.dev"); })) << "the first host opened its window";
  ASSERT_TRUE(Eventually([&] { return Record().find("served ") != std::string::npos; })) << Record();
  EXPECT_NE(Record().find("--remote-debugging-io-pipes="), std::string::npos);
  ASSERT_TRUE(Eventually([&] { return Record().find(R"(__orlixAnswer({"id":2,"ok":true,)") != std::string::npos; }))
      << "the page's calls reach the app: " << Record();
  EXPECT_NE(Record().find(R"("version":"1.0.1")"), std::string::npos) << Record();

  auto windows = Windows();
  ASSERT_EQ(windows.size(), 1u);
  Kill(windows[0]);
  ASSERT_TRUE(Eventually([] { return !EventExists("Local\\ORLIX.net.window.show.dev"); }));
  EXPECT_NE(Host(), 0u) << "the host still runs";

  EXPECT_EQ(spine::RunProgram(exe(), {"--tray"}, env_).exit_code, 0);
  ASSERT_TRUE(Eventually([] { return EventExists("Local\\ORLIX.net.window.show.dev"); })) << "and opens a new window";
}

TEST_F(ProgramUnderWine, TheTrayToggleDisconnectsWithoutAWindowOrOpensOneToConnect) {
  ipc::Client c(service_.pipe());
  ipc::ConnectParams p;
  // A server that is down still gives "on": nothing reaches it until traffic flows.
  p.outbounds = {json::Value{{"protocol", "vless"},
                             {"settings", {{"vnext", json::Value::array({{{"address", "127.0.0.1"}, {"port", 9},
                                                                         {"users", json::Value::array({{{"id", "b831381d-6324-4d53-ad4f-8cda48b30811"}, {"encryption", "none"}}})}}})}}}}};
  p.server = "local";
  p.mode = "proxy";
  p.split.mode = "off";
  ipc::Status st;
  ASSERT_TRUE(c.Call("connect", p, st));
  ASSERT_EQ(st.state, "on") << st.error;

  // The host knows the tunnel is on only once its first poll has ended; a
  // toggle before that would rightly open a window to connect. Its second
  // "status" request shows the first poll is over (at its start the host
  // asks nothing while the system proxy is not ours), so the host goes
  // through a relay that counts them.
  PipeRelay relay(service_.pipe() + ".host", service_.pipe());
  env_["ORLIX_PIPE_NAME"] = relay.name();
  auto host = Start({"--tray"}, "host");
  ASSERT_TRUE(Eventually([&] { return TrayWindow() != nullptr && relay.statuses() >= 2; }));
  SendMessageW(TrayWindow(), WM_COMMAND, kToggle, 0);
  EXPECT_EQ(State(), "off") << "the toggle disconnected";
  EXPECT_FALSE(EventExists("Local\\ORLIX.net.window.show.dev")) << "without opening a window";

  SendMessageW(TrayWindow(), WM_COMMAND, kToggle, 0);
  EXPECT_TRUE(Eventually([] { return EventExists("Local\\ORLIX.net.window.connect.dev"); })) << "while off it opens one";
}

TEST_F(ProgramUnderWine, ATrayQuitEndsWindowAndHostThoughThePageNeverAnswers) {
  auto host = Start({}, "host");
  ASSERT_TRUE(Eventually([&] { return Record().find("served ") != std::string::npos && TrayWindow() != nullptr; }));
  auto started = std::chrono::steady_clock::now();
  PostMessageW(TrayWindow(), WM_COMMAND, kQuit, 0);
  EXPECT_EQ(host->Wait(), 0);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_NE(Record().find(R"(window.__orlixEvent({"name":"tray","data":"quit"}))"), std::string::npos) << Record();
  EXPECT_NE(Record().find("closed"), std::string::npos) << "the window closed its browser after 3 s: " << Record();
  std::printf("tray quit to the host's end: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

}  // namespace
}  // namespace orlix::app
