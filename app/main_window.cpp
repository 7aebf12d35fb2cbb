// The window process: the page in the shell's window, the bound object, the
// tray host's commands and the close rules.

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "app/main.h"
#include "app/namedevent/named_event.h"
#include "app/shell/browser.h"
#include "app/system/system.h"
#include "common/fs.h"

std::span<const orlix::shell::Asset> AppAssets();

namespace orlix::app {

namespace {

constexpr auto kQuitAfter = std::chrono::seconds(3);

const json::Value kNoArgs = json::Value::array();

// The page's own window operations and the close modes, answered here until
// the app's bound object takes them over; every other operation is refused.
class WindowOperations {
 public:
  shell::Answer Call(std::string_view method, const json::Value& args) {
    if (method == "Close") {
      if (args.size() != 1 || !args[0].is_boolean()) return std::unexpected("Close: want one boolean");
      close(args[0].get<bool>() ? 1 : 2);
    } else if (method == "QuitAll") {
      close(2);
    } else if (method == "Show") {
      ctx_->Show();
    } else if (method == "Minimize") {
      ctx_->Minimise();
    } else if (method == "ToggleMaximize") {
      ctx_->ToggleMaximise();
    } else {
      return std::unexpected("no method " + std::string(method));
    }
    return json::Value();
  }
  void startup(shell::Context& ctx) { ctx_ = &ctx; }
  int closeMode() const { return mode_; }

 private:
  void close(int mode) {
    int open = 0;
    if (mode_.compare_exchange_strong(open, mode)) ctx_->Quit();
  }
  shell::Context* ctx_ = nullptr;
  std::atomic<int> mode_{0};
};

// QuitAll, once, a while after the page was asked to close and did not.
class LateQuit {
 public:
  explicit LateQuit(std::function<void()> quit) : quit_(std::move(quit)) {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  void Arm() {
    std::lock_guard lock(mu_);
    if (!at_) at_ = std::chrono::steady_clock::now() + kQuitAfter;
    cv_.notify_all();
  }
  void Stop() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run(std::stop_token stop) {
    std::unique_lock lock(mu_);
    if (!cv_.wait(lock, stop, [&] { return at_.has_value(); })) return;
    if (cv_.wait_until(lock, stop, *at_, [] { return false; }) || stop.stop_requested()) return;
    lock.unlock();
    quit_();
  }
  std::function<void()> quit_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<std::chrono::steady_clock::time_point> at_;
  std::jthread thread_;
};

// The tray host's commands: "show", "connect", "toggle", "quit".
class WindowCommands {
 public:
  ~WindowCommands() { Stop(); }
  void Start(const WindowBridge& bridge, shell::Context& ctx, LateQuit& late) {
    std::vector<std::string> names;
    for (const char* n : kWindowCommands) names.push_back(WindowEventName(n));
    auto events = namedevent::Create(names, namedevent::IfExists::kUse);
    if (!events) {
      system::appLog("window commands: %v", events.error());
      return;  // the window runs without commands from the tray
    }
    events_ = std::move(*events);
    thread_ = std::thread([this, &bridge, &ctx, &late] {
      while (auto i = events_->Wait()) {
        std::string_view name = kWindowCommands[*i];
        if (name == "show") {
          bridge.call("Show", kNoArgs);
        } else if (name == "connect") {
          ctx.Emit("tray", "connect");
          bridge.call("Show", kNoArgs);
        } else if (name == "toggle") {
          ctx.Emit("tray", "toggle");
        } else {
          ctx.Emit("tray", "quit");
          late.Arm();
        }
      }
    });
  }
  void Stop() {
    if (events_) events_->Close();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::unique_ptr<namedevent::Events> events_;
  std::thread thread_;
};

}  // namespace

int RunWindowProcess(const Flags& flags) {
  SetEnv("ORLIX_WV2_ARGS", kBrowserArgs);
  SetEnv("ORLIX_WV2_DISABLE_FEATURES", kDisabledFeatures);
  (void)flags;  // "--updated" and "--connect" are the bound object's to report
  WindowOperations ops;
  WindowBridge bridge{
      [&](std::string_view m, const json::Value& a) { return ops.Call(m, a); },
      [&](shell::Context& c) { ops.startup(c); },
      [] {},
      [&] { return ops.closeMode(); },
  };

  shell::Context* ctx = nullptr;
  LateQuit late([&] { bridge.call("QuitAll", kNoArgs); });
  WindowCommands commands;

  shell::Options o;
  o.title = "ORLIX.net";
  o.width = 1180;
  o.height = 760;
  o.minWidth = 980;
  o.minHeight = 660;
  o.frameless = true;
  o.background[0] = 12;
  o.background[1] = 10;
  o.background[2] = 18;
  o.background[3] = 255;
  o.assets = AppAssets();
  o.userData = system::appDataDir() / "webview";
  o.singleInstanceId = SingleInstanceId();
  o.onSecondInstance = [&] { bridge.call("Show", kNoArgs); };
  o.bind = bridge.call;
  o.onStartup = [&](shell::Context& c) {
    ctx = &c;
    bridge.startup(c);
    commands.Start(bridge, c, late);
  };
  o.onShutdown = [&] {
    commands.Stop();
    late.Stop();
    bridge.shutdown();
  };
  o.beforeClose = [&] {
    if (bridge.closeMode() != 0) return true;
    ctx->Emit("close-request", json::Value());
    late.Arm();
    return false;
  };

  auto r = shell::Run(o);
  if (!r && FindKind(r.error()) == shell::kNoBrowser) {
    system::appLog("window: %v", r.error());
    ShowFatal(NoBrowserText());
    return 1;
  }
  if (!r) std::fprintf(stderr, "Error: %s\n", r.error().Text().c_str());
  return bridge.closeMode() == 2 ? 3 : 0;
}

}  // namespace orlix::app
