// The window process: the page in the shell's window, the bound object, the
// tray host's commands and the close rules.

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "app/app/app.h"
#include "app/main.h"
#include "app/main_dev.h"
#include "app/namedevent/named_event.h"
#include "app/shell/browser.h"
#include "app/system/system.h"
#include "common/fs.h"

// Declared outside orlix::app, so its definition must sit at global scope as well.
std::span<const orlix::shell::Asset> AppAssets();

namespace orlix::app {

namespace {

// Counted from the first Arm(): one at 0 s and another at 2 s still quit at 3 s.
constexpr auto kQuitAfter = std::chrono::seconds(3);
// The program's version, as the page shows it and the backend hears it.
constexpr const char* kVersion = ORLIX_APP_VERSION;

const json::Value kNoArgs = json::Value::array();

// QuitAll, once, a while after the page was asked to close and did not.
class LateQuit {
 public:
  explicit LateQuit(std::function<void()> quit) : quit_(std::move(quit)) {
    // Started in the constructor's body, once the mutex, the condition and the deadline that run()
    // uses are built.
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  void Arm() {
    std::lock_guard lock(mu_);
    // Only the first call sets the deadline, so repeated close clicks cannot push the quit back.
    if (!at_) at_ = std::chrono::steady_clock::now() + kQuitAfter;
    cv_.notify_all();
  }
  // Waits for a quit_ already under way to return. It must not be called from inside quit_, since
  // a thread cannot join itself.
  void Stop() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run(std::stop_token stop) {
    std::unique_lock lock(mu_);
    if (!cv_.wait(lock, stop, [&] { return at_.has_value(); })) return;
    // The predicate is always false, so the wait returns false both at the deadline and on a stop;
    // stop_requested() tells the two apart and keeps a stopped wait from quitting.
    if (cv_.wait_until(lock, stop, *at_, [] { return false; }) || stop.stop_requested()) return;
    // Unlocked first, so an Arm() from another thread does not block while quit_ runs.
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
  // The thread keeps references to all three arguments, so they must live until Stop() has joined
  // it.
  void Start(const WindowBridge& bridge, shell::Context& ctx, LateQuit& late) {
    std::vector<std::string> names;
    // Same order as kWindowCommands, because the index Wait() gives back is looked up there.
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
  // Closing comes before joining, as the thread otherwise sits in Wait(). It runs from onShutdown
  // and again from the destructor, so it has to bear a second call, and one where Start created no
  // events.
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
  // A development build may be pointed at a development backend; a broken
  // setting stops the window rather than fall back to the product's hosts.
  auto dev = DevelopmentSettings();
  if (!dev) {
    system::appLog("window: %v", dev.error());
    ShowFatal(dev.error().Text());
    return 1;
  }
  Options options = *dev ? (*dev)->options : Options{};
  options.pipe = PipeName();
  auto app = NewApp(kVersion, std::move(options));
  app->setUpdated(flags.updated);
  app->setConnectNow(flags.connect);
  WindowBridge bridge{
      [&](std::string_view m, const json::Value& a) { return app->Call(m, a); },
      [&](shell::Context& c) { app->startup(c); },
      [&] { app->shutdown(); },
      [&] { return app->closeMode(); },
  };

  shell::Context* ctx = nullptr;
  LateQuit late([&] { bridge.call("QuitAll", kNoArgs); });
  // Declared last to be destroyed first: its thread uses late and bridge, and late's thread uses
  // bridge, which in turn calls into app.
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
  if (*dev) o.browserArgs = (*dev)->browserArgs;
  // The app gets its context before the tray's commands start, so no command reaches an app that
  // has not started.
  o.onStartup = [&](shell::Context& c) {
    ctx = &c;
    bridge.startup(c);
    commands.Start(bridge, c, late);
  };
  // The command thread can arm late, and late calls into the app, so they stop in that order
  // before the app shuts down.
  o.onShutdown = [&] {
    commands.Stop();
    late.Stop();
    bridge.shutdown();
  };
  // True lets the window close. While closeMode is 0 the close is refused and the page is asked
  // instead; if it stays silent, QuitAll follows 3 s later. It relies on onStartup having set ctx.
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
  // closeMode 2 turns into exit code 3 and other modes into 0, also after an error printed just
  // above.
  return bridge.closeMode() == 2 ? 3 : 0;
}

}  // namespace orlix::app
