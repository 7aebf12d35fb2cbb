// The tray host's logic against the tray model, a scripted service on a real
// pipe and window processes the test ends itself.
#include "app/host.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/host_names.h"
#include "app/tray/tray_model.h"
#include "common/testing/fake_clock.h"
#include "service/ipc/line_reader.h"
#include "service/ipc/pipe.h"
#include "service/ipc/records.h"
#include "testing/shell/eventually.h"
#include "testing/spine/spine.h"

namespace orlix::app {
namespace {

using json::Value;
using orlix::testing::Eventually;
using tray::Icon;
using tray::TrayModel;
constexpr auto kPatience = std::chrono::seconds(30);  // a guard against hanging, not a speed goal

// The service's pipe, answering "status" with whatever the test set and
// turning the tunnel off on "disconnect".
class ScriptedService {
 public:
  // If the pipe cannot be opened the test is marked failed and no thread starts; the destructor
  // copes with the missing listener.
  explicit ScriptedService(std::string pipe) : pipe_(std::move(pipe)) {
    auto l = ipc::ListenPipe(pipe_, {});
    EXPECT_TRUE(l) << (l ? "" : l.error().Text());
    if (!l) return;
    listener_ = std::move(*l);
    accept_ = std::thread([this] {
      while (auto conn = listener_->Accept()) serve(std::shared_ptr<ipc::PipeConn>(std::move(*conn)));
    });
  }
  // Closing the listener ends the accept loop, and joining that thread first means conns_ can no
  // longer grow while it is walked. Connection threads end when their client hangs up; the fixture
  // declares client_ after service_, so the client is destroyed first.
  ~ScriptedService() {
    if (listener_) listener_->Close();
    if (accept_.joinable()) accept_.join();
    for (auto& t : conns_) t.join();
  }
  // Takes effect with the next request. The default server is the one the tests expect in the
  // tooltip.
  void Set(std::string state, std::string mode = "proxy", std::string server = "Германия") {
    std::lock_guard lock(mu_);
    status_ = {state, 0, server, mode};
  }
  int Disconnects() {
    std::lock_guard lock(mu_);
    return disconnects_;
  }

 private:
  // Runs on the accept thread, the one place that adds to conns_, so the vector needs no lock.
  void serve(std::shared_ptr<ipc::PipeConn> conn) {
    conns_.emplace_back([this, conn] {
      ipc::LineReader reader(*conn, 1024, 1 << 20);
      for (;;) {
        auto line = reader.Next();
        if (!line || !*line) return;
        ipc::Request req;
        if (!json::DecodeText(**line, req)) return;
        ipc::Response resp{req.id};
        {
          std::lock_guard lock(mu_);
          // Whatever the method, the answer is the current status. A disconnect changes the state
          // first, so its own answer already says "off"; mode and server stay as they were.
          if (req.method == "disconnect") {
            ++disconnects_;
            status_.state = "off";
          }
          resp.result = json::Encode(status_);
        }
        if (!conn->Write(json::Dump(ToJson(resp)) + "\n")) return;
      }
    });
  }

  std::string pipe_;
  std::unique_ptr<ipc::PipeListener> listener_;
  std::thread accept_;
  std::vector<std::thread> conns_;
  std::mutex mu_;
  ipc::Status status_{"off"};
  int disconnects_ = 0;
};

// A window process the test ends. The test keeps it: the host lets go of
// its child once the child has ended, and the test may still end it again.
class FakeWindow {
 public:
  int Wait() { return code_.get(); }
  // The first code wins. A second set_value on the promise would throw, so the fixture's closing
  // End(0) does nothing to a window a test has already ended.
  void End(int code) {
    if (!ended_.exchange(true)) promise_.set_value(code);
  }

 private:
  // Must be declared before code_, whose initializer takes the future from it.
  std::promise<int> promise_;
  std::shared_future<int> code_ = promise_.get_future().share();
  std::atomic<bool> ended_{false};
};

// The host owns this thin wrapper and may drop it at any time; the window behind it is shared with
// the fixture.
class FakeWindowChild final : public WindowChild {
 public:
  explicit FakeWindowChild(std::shared_ptr<FakeWindow> window) : window_(std::move(window)) {}
  int Wait() override { return window_->Wait(); }

 private:
  std::shared_ptr<FakeWindow> window_;
};

// On Windows an empty value removes the variable, so null and "" come to the same there; elsewhere
// "" leaves it set but empty.
void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value == nullptr ? "" : value);
#else
  if (value == nullptr) {
    ::unsetenv(name);
  } else {
    ::setenv(name, value, 1);
  }
#endif
}

// Runs a real Host against fakes held in this fixture. The host calls them from the tray loop, the
// poller and the window waiters, so their data is guarded by mu_. Some of those calls come while
// the host holds its own locks, so a test must not call into the host with mu_ held.
class TrayHost : public ::testing::Test {
 protected:
  TrayHost() : pipe_(spine::TestPipeName()), service_(pipe_), client_(pipe_) {
    env_.tray = &tray_;
    env_.svc = &client_;
    env_.clock = &clock_;
    env_.proxyIsOurs = [this](std::string_view a) {
      std::lock_guard lock(mu_);
      return proxy_ == a;
    };
    env_.setProxy = [this](bool on, std::string_view a) -> Result<void> {
      std::lock_guard lock(mu_);
      proxy_ = on ? std::string(a) : "";
      return {};
    };
    env_.settings = [this] {
      std::lock_guard lock(mu_);
      return settings_;
    };
    env_.log = [this](const std::string& line) {
      std::lock_guard lock(mu_);
      log_.push_back(line);
    };
    env_.startProgram = [this](const std::vector<std::string>& args) -> Result<std::unique_ptr<WindowChild>> {
      std::lock_guard lock(mu_);
      // Recorded before the failure check, so started_ lists attempts that failed as well.
      started_.push_back(args);
      if (fail_start_) return Fail("no such program");
      windows_.push_back(std::make_shared<FakeWindow>());
      return std::unique_ptr<WindowChild>(std::make_unique<FakeWindowChild>(windows_.back()));
    };
    env_.signalWindow = [this](std::string_view name) {
      std::lock_guard lock(mu_);
      signalled_.emplace_back(name);
    };
  }
  ~TrayHost() override {
    tray_.Quit();
    if (runner_.joinable()) runner_.join();
    // Every window ends and every waiter lets go of the host before the
    // model and the service it uses go away.
    {
      std::lock_guard lock(mu_);
      for (auto& w : windows_) w->End(0);
    }
    while (host_ && host_.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Runs the host until its tray loop ends; returns once the tray is ready.
  void Start(bool show, bool updated = false) {
    // startWindow calls shared_from_this, so the host has to be made as a shared_ptr.
    host_ = std::make_shared<Host>(env_);
    runner_ = std::thread([this, show, updated] { code_ = host_->runHost(show, updated); });
    ASSERT_TRUE(tray_.WaitReady());
    // The first poll has ended once the poller sleeps; a case that changes
    // the service or the proxy before then would race with it.
    clock_.WaitForWaiters(1);
  }
  // refresh sets the icon after the titles and the tooltip, so once this returns true the titles
  // can be read without another wait.
  bool WaitIcon(Icon icon, const std::string& tooltip) {
    return tray_.WaitFor([&](const TrayModel::State& s) { return s.icon == icon && s.tooltip == tooltip; }, kPatience);
  }
  std::vector<std::string> Titles() {
    std::vector<std::string> t;
    for (const auto& i : tray_.Snapshot().items) t.push_back(i.separator ? "---" : i.title);
    return t;
  }
  // Blocks until the tray loop ends, so something must have made it quit. The join also makes
  // code_ ready to read.
  int End() {
    runner_.join();
    return code_;
  }
  std::vector<std::vector<std::string>> Started() {
    std::lock_guard lock(mu_);
    return started_;
  }
  std::vector<std::string> Signalled() {
    std::lock_guard lock(mu_);
    return signalled_;
  }
  // The pointer stays valid for the whole test, since windows_ only grows; null means that no such
  // window was started.
  FakeWindow* Window(size_t i) {
    std::lock_guard lock(mu_);
    return i < windows_.size() ? windows_[i].get() : nullptr;
  }
  std::string Proxy() {
    std::lock_guard lock(mu_);
    return proxy_;
  }
  void SetProxy(std::string p) {
    std::lock_guard lock(mu_);
    proxy_ = std::move(p);
  }
  // Polls once through the running host, as its 3 s timer does.
  void Tick() {
    // The poller must be asleep on the clock before time moves, or the step would not wake it.
    // Tick does not wait for the poll it sets off, so tests wait for its effect.
    clock_.WaitForWaiters(1);
    clock_.Advance(std::chrono::seconds(3));
  }

  std::string pipe_;
  ScriptedService service_;
  ipc::Client client_;
  TrayModel tray_;
  FakeClock clock_;
  HostEnv env_;
  // Declared after the tray, the clock, the client and env_, and so destroyed before them.
  std::shared_ptr<Host> host_;
  std::thread runner_;
  // Becomes 0 when runHost returns, so -1 means that the host still runs.
  int code_ = -1;

  std::mutex mu_;
  std::string proxy_, settings_ = "{}";
  std::vector<std::string> log_, signalled_;
  std::vector<std::vector<std::string>> started_;
  std::vector<std::shared_ptr<FakeWindow>> windows_;
  bool fail_start_ = false;
};

TEST_F(TrayHost, TheTrayShowsTheTunnelInTheSettingsLanguage) {
  Start(false);
  EXPECT_TRUE(WaitIcon(Icon::kOff, "ORLIX.net"));
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Подключить", "Открыть ORLIX.net", "---", "Выход"}));
  EXPECT_TRUE(Started().empty()) << "--tray opens no window";

  service_.Set("on");
  {
    std::lock_guard lock(mu_);
    settings_ = R"({"lang":"en","theme":"violet"})";
  }
  Tick();
  EXPECT_TRUE(WaitIcon(Icon::kOn, "ORLIX.net · Германия"));
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Disconnect", "Open ORLIX.net", "---", "Quit"}));

  // Any state but "on" shows as off. The titles stay English because the settings have not
  // changed.
  service_.Set("error", "tun", "");
  Tick();
  EXPECT_TRUE(WaitIcon(Icon::kOff, "ORLIX.net"));
  EXPECT_EQ(Titles()[0], "Connect");
}

TEST_F(TrayHost, ToggleWithoutAWindowDisconnectsWhenOnAndOpensOneToConnectWhenOff) {
  // Set before Start, so that the start's clean-up finds a proxy-mode tunnel and leaves the
  // setting alone.
  service_.Set("on");
  SetProxy(kProxyAddress);
  Start(false);
  ASSERT_TRUE(WaitIcon(Icon::kOn, "ORLIX.net · Германия"));
  ASSERT_TRUE(tray_.ClickItem("Отключить"));
  // Read right after the click with no wait: onToggle disconnects and polls before it returns.
  EXPECT_EQ(service_.Disconnects(), 1);
  EXPECT_EQ(Proxy(), "") << "the proxy setting went with the tunnel";
  EXPECT_TRUE(Started().empty()) << "no window was opened";
  EXPECT_EQ(tray_.Snapshot().icon, Icon::kOff) << "the icon turned off at once";

  // The poll after the disconnect cleared the on flag, so the same item now asks for a window that
  // connects.
  ASSERT_TRUE(tray_.ClickItem("Подключить"));
  EXPECT_EQ(Started(), (std::vector<std::vector<std::string>>{{"--window", "--connect"}}));
}

TEST_F(TrayHost, ARunningWindowIsSignalledInsteadOfStartedAgain) {
  Start(true, true);
  ASSERT_EQ(Started(), (std::vector<std::vector<std::string>>{{"--window", "--updated"}}));
  ASSERT_TRUE(tray_.Click());
  ASSERT_TRUE(tray_.ClickItem("Открыть ORLIX.net"));
  ASSERT_TRUE(tray_.ClickItem("Подключить"));
  host_->startWindow({"--updated"});
  host_->startWindow({"--connect"});
  // In order: the icon click, the open item, the toggle item, "--updated", which has no event of
  // its own and becomes "show", and "--connect".
  EXPECT_EQ(Signalled(), (std::vector<std::string>{"show", "show", "toggle", "show", "connect"}));
  EXPECT_EQ(Started().size(), 1u);
}

TEST_F(TrayHost, AWindowThatEndsWithoutQuittingLeavesTheHostRefreshed) {
  Start(true);
  // Neither code is 3, so the host must stay. 137 is what the Linux Child gives for a process
  // killed by signal 9.
  for (int code : {0, 137}) {
    SCOPED_TRACE(code);
    FakeWindow* w = Window(Started().size() - 1);
    ASSERT_NE(w, nullptr);
    service_.Set("on");
    SetProxy(kProxyAddress);
    w->End(code);
    // The child is cleared before the forced poll runs, so the icon needs a wait of its own.
    ASSERT_TRUE(Eventually([&] { return !host_->running(); }));
    EXPECT_TRUE(WaitIcon(Icon::kOn, "ORLIX.net · Германия")) << "refreshed at once, without waiting for a poll";
    EXPECT_EQ(Proxy(), kProxyAddress) << "a running proxy-mode tunnel keeps its setting";
    ASSERT_TRUE(tray_.Click());
    // Window 0 ends with code 0 and the click makes the second start; window 1 ends with 137 and
    // the click makes the third.
    ASSERT_EQ(Started().size(), code == 0 ? 2u : 3u) << "a click opens a new window";
  }
  // A window killed while the tunnel is down leaves no proxy setting behind.
  service_.Set("off");
  Tick();
  ASSERT_TRUE(WaitIcon(Icon::kOff, "ORLIX.net"));
  // Put back while window 2 runs and the tunnel is already known to be off. The status does not
  // change after this, so it takes the forced poll at the window's end to clear the setting.
  SetProxy(kProxyAddress);
  Window(2)->End(137);
  ASSERT_TRUE(Eventually([&] { return Proxy().empty(); }));
  EXPECT_NE(code_, 0) << "the host still runs";
}

TEST_F(TrayHost, QuittingEndsTheHostWithTheWindowOrFourSecondsLater) {
  Start(true);
  ASSERT_TRUE(tray_.ClickItem("Выход"));
  EXPECT_EQ(Signalled(), (std::vector<std::string>{"quit"}));
  ASSERT_TRUE(tray_.Click());
  EXPECT_EQ(Started().size(), 1u) << "no window starts while quitting";
  // 3999 ms and 1 ms add up to the 4 s quit limit. The window has not ended, so the timer alone
  // can stop the loop.
  clock_.Advance(std::chrono::milliseconds(3999));
  EXPECT_TRUE(tray_.Snapshot().running);
  clock_.Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(End(), 0) << "a window that never ends does not keep the host";
  Window(0)->End(0);
}

TEST_F(TrayHost, AWindowQuittingEverythingEndsTheHost) {
  Start(true);
  // No quit was chosen in the tray, so exit code 3 by itself must end the host.
  Window(0)->End(3);
  EXPECT_EQ(End(), 0);
}

TEST_F(TrayHost, QuittingWithoutAWindowTurnsOurProxyOff) {
  SetProxy(kProxyAddress);
  // With the tunnel on in proxy mode the start keeps the setting, which leaves it to quitting to
  // clear it.
  service_.Set("on");
  Start(false);
  ASSERT_TRUE(tray_.ClickItem("Выход"));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(Proxy(), "");
  EXPECT_EQ(service_.Disconnects(), 0) << "quitting leaves the tunnel to the service";
}

// The setting survives in two cases: the tunnel is on in proxy mode, or the address is not ours. A
// tunnel that is on in "tun" mode does not serve the proxy, so the setting goes.
TEST_F(TrayHost, AStaleProxyIsClearedAtStartUnlessTheTunnelServesIt) {
  struct Case {
    const char* state;
    const char* mode;
    const char* proxy;
    const char* want;
  } cases[] = {
      {"off", "proxy", kProxyAddress, ""},
      {"on", "tun", kProxyAddress, ""},
      {"on", "proxy", kProxyAddress, kProxyAddress},
      {"off", "proxy", "10.0.0.1:3128", "10.0.0.1:3128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " " + c.mode + " " + c.proxy);
    service_.Set(c.state, c.mode);
    SetProxy(c.proxy);
    auto host = std::make_shared<Host>(env_);
    tray_.Quit();  // the loop ends at once: only the start's clean-up runs
    EXPECT_EQ(host->runHost(false, false), 0);
    EXPECT_EQ(Proxy(), c.want);
  }
}

// Start still expects the tray to become ready, so a failed window must not end the host. The
// window is tried before the tray loop, so the line is in the log by the time Start returns.
TEST_F(TrayHost, AWindowThatCannotStartIsLogged) {
  fail_start_ = true;
  Start(true);
  std::lock_guard lock(mu_);
  EXPECT_EQ(log_, std::vector<std::string>{"window start: no such program"});
}

// The argument cases cover letter case, unknown words among known ones, and near misses such as
// "-window" that must set nothing.
TEST(TrayHostNames, TheCommandLineAndTheNamesFollowTheDevSwitch) {
  struct Case {
    std::vector<std::string> args;
    Flags want;
  } cases[] = {
      {{}, {}},
      {{"--WINDOW", "--Connect"}, {true, false, false, true}},
      {{"x", "--tray", "--updated", "--unknown"}, {false, true, true, false}},
      {{"-window", "window", "--window=1"}, {}},
  };
  for (const auto& c : cases) {
    Flags f = ParseFlags(c.args);
    EXPECT_EQ(std::tie(f.window, f.tray, f.updated, f.connect),
              std::tie(c.want.window, c.want.tray, c.want.updated, c.want.connect));
  }
  // Cleared first, since the environment the test runs in may already have it set.
  SetEnv("ORLIX_DEV", nullptr);
  EXPECT_EQ(HostEventName(), "Local\\ORLIX.net.host.show");
  EXPECT_EQ(WindowEventName("toggle"), "Local\\ORLIX.net.window.toggle");
  EXPECT_EQ(SingleInstanceId(), "net.orlix.desktop");
  SetEnv("ORLIX_DEV", "1");
  EXPECT_EQ(HostEventName(), "Local\\ORLIX.net.host.show.dev");
  EXPECT_EQ(WindowEventName("quit"), "Local\\ORLIX.net.window.quit.dev");
  EXPECT_EQ(SingleInstanceId(), "net.orlix.desktop.dev");
  // An empty value counts as unset, so the suffix goes away.
  SetEnv("ORLIX_DEV", "");
  EXPECT_EQ(SingleInstanceId(), "net.orlix.desktop");
  SetEnv("ORLIX_DEV", nullptr);

  // After the valid document come a lang that is a number, JSON that is no object, text that is
  // not JSON, and no text at all; each must give "".
  for (auto [settings, lang] : std::initializer_list<std::pair<const char*, const char*>>{
           {R"({"lang":"en"})", "en"}, {R"({"lang":5})", ""}, {"[]", ""}, {"not json", ""}, {"", ""}}) {
    EXPECT_EQ(SettingsLang(settings), lang) << settings;
  }
}

}  // namespace
}  // namespace orlix::app
