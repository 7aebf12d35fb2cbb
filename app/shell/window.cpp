// The window: the browser started on an empty page, our page put in it once
// every request is ours to answer, and the page's calls, events, dialogs and
// window requests carried over the debugging pipe.

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "app/namedevent/named_event.h"
#include "app/shell/arguments.h"
#include "app/shell/assets.h"
#include "app/shell/browser.h"
#include "app/shell/devtools.h"
#include "app/shell/page_wire.h"
#include "app/shell/platform.h"
#include "app/shell/profile.h"
#include "app/shell/shell.h"
#include "common/detached.h"
#include "common/format.h"

namespace orlix::shell {

namespace {

constexpr std::string_view kBinding = "__orlix";
// The shell's own script tells it of resizes through this one, so that it
// can hold the window at its minimum size, or at its size when it may not
// be resized.
constexpr std::string_view kResizeBinding = "__orlixResized";
// A cold browser start on a slow disk takes seconds; one that has not
// answered by then is not usable.
constexpr auto kStartAnswer = std::chrono::seconds(30);
// A browser whose answer failed has ended when its pipe closes this soon.
constexpr auto kEndedAnswer = std::chrono::seconds(1);
// How long a browser asked to close may take before it is ended.
constexpr auto kCloseGrace = std::chrono::seconds(5);

// Runs in every document before its own scripts. In the page's top document
// it keeps a close request something the shell is asked about (the
// beforeunload prompt), and it keeps the browser's own zoom, reload and
// context menu away from an app window.
constexpr const char* kPageScript = R"JS((() => {
  if (window.top !== window || location.origin !== 'https://orlix.app') return;
  addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = ''; });
  const resized = window.__orlixResized;
  delete window.__orlixResized;
  let pending = 0;
  if (typeof resized === 'function')
    addEventListener('resize', () => { clearTimeout(pending); pending = setTimeout(() => resized(''), 50); });
  addEventListener('keydown', e => {
    const k = e.key.toLowerCase();
    const mod = e.ctrlKey || e.metaKey;
    if (k === 'f5' || (mod && ['+', '=', '-', '_', '0', 'r', 'p', 's', 'u'].includes(k))) e.preventDefault();
  }, true);
  addEventListener('wheel', e => { if (e.ctrlKey) e.preventDefault(); }, { passive: false, capture: true });
  addEventListener('contextmenu', e => {
    const t = e.target;
    if (!(t instanceof HTMLElement && (t.isContentEditable || t.closest('input, textarea')))) e.preventDefault();
  }, true);
})();)JS";

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

class Window final : public Context {
 public:
  explicit Window(const Options& o) : o_(o) {}
  ~Window() override { unlockInstance(); }

  Result<void> Run() {
    if (!o_.singleInstanceId.empty() && !lockInstance()) return {};  // the running window shows itself
    auto exe = o_.browser.empty() ? FindBrowser() : Result<std::filesystem::path>(o_.browser);
    if (!exe) return Fail(exe.error());
    if (auto r = PrepareProfile(o_.userData); !r) return Fail(r.error());
    auto args = BrowserArgs(o_, Getenv("ORLIX_WV2_ARGS"), Getenv("ORLIX_WV2_DISABLE_FEATURES"));
    auto started = StartBrowser(*exe, args);
    if (!started) return Fail(Errorf("start browser: %w", started.error()).WithKind(kNoBrowser));
    auto opened = begin(std::move(*started));
    if (!opened) {
      end();
      return Fail(Errorf("%s: %w", exe->string(), opened.error()).WithKind(kNoBrowser));
    }
    if (o_.onStartup) o_.onStartup(*this);
    dt_->Post("Page.navigate", {{"url", std::string(kOrigin) + "/index.html"}}, session_);
    waitForEnd();
    end();
    return {};
  }

  void Show() override {
    if (ended()) return;
    dt_->Post("Page.bringToFront", json::Value::object(), session_);
    auto state = windowState();
    if (state && *state == "minimized") setState("normal");
  }
  void Minimise() override {
    if (!ended()) setState("minimized");
  }
  void ToggleMaximise() override {
    if (ended()) return;
    auto state = windowState();
    if (!state) return;
    if (*state == "minimized") setState("normal");
    setState(*state == "maximized" ? "normal" : "maximized");
  }
  bool IsMaximised() override {
    if (ended()) return false;
    auto state = windowState();
    return state && *state == "maximized";
  }
  void Quit() override {
    if (ended()) return;
    if (!o_.beforeClose || o_.beforeClose()) closeBrowser();
  }
  void Emit(std::string_view name, const json::Value& data) override {
    std::string script = EventScript(name, data);
    std::lock_guard lock(mu_);
    if (ended_) return;
    if (!ready_) {
      queued_.Push(std::move(script));
      return;
    }
    evaluateLocked(page_ctx_, script);
  }
  Result<std::string> OpenFile(const FileDialog& dialog) override { return AskOpenFile(dialog); }
  Result<std::string> SaveFile(const FileDialog& dialog) override { return AskSaveFile(dialog); }
  Result<void> SetClipboard(std::string_view text) override { return PutOnClipboard(text); }

 private:
  struct ExecutionContext {
    std::string origin, frame;
    bool main_world = false;
  };

  bool ended() {
    std::lock_guard lock(mu_);
    return ended_;
  }

  // False when another window holds the lock; it was told to show itself.
  // Without a lock of its own (it could not be made) the window still runs,
  // only without hand-over.
  bool lockInstance() {
    std::string name = "Local\\" + o_.singleInstanceId;
    auto created = namedevent::Create({name}, namedevent::IfExists::kFail);
    if (!created && created.error().Kind() == namedevent::kExists) {
      (void)namedevent::Signal(name);
      return false;
    }
    if (!created) return true;
    instance_ = std::move(*created);
    instance_listener_ = std::thread([this] {
      while (instance_->Wait()) {
        if (o_.onSecondInstance && !ended()) o_.onSecondInstance();
      }
    });
    return true;
  }

  void unlockInstance() {
    if (!instance_) return;
    instance_->Close();
    if (instance_listener_.joinable()) instance_listener_.join();
  }

  // Takes a started browser as the window's. One that ended before it
  // answered (a browser refusing the way it was started) gives way to its
  // fallback start, if it has one.
  Result<void> begin(StartedBrowser started) {
    proc_ = std::move(started.process);
    dt_ = std::make_unique<Devtools>(std::move(started.pipe), [this](const DevtoolsEvent& ev) { onEvent(ev); });
    auto opened = open();
    if (opened || !started.fallback || !dt_->WaitClosedFor(kEndedAnswer)) return opened;
    proc_->Kill();
    proc_->WaitExit(kCloseGrace);
    dt_.reset();
    proc_.reset();
    {
      std::lock_guard lock(mu_);
      contexts_.clear();
      session_.clear();
    }
    auto again = started.fallback();
    if (!again) return Fail(Errorf("%w; started again: %w", opened.error(), again.error()));
    return begin(std::move(*again));
  }

  // Attaches to the browser's one page with every request ours to answer.
  Result<void> open() {
    auto version = dt_->Call("Browser.getVersion", json::Value::object(), {}, kStartAnswer);
    if (!version) return Fail(version.error());
    if (auto r = dt_->Call("Fetch.enable", {{"patterns", json::Value::array({{{"urlPattern", "*"}}})}}); !r)
      return Fail(r.error());
    if (auto r = dt_->Call("Target.setDiscoverTargets", {{"discover", true}}); !r) return Fail(r.error());
    auto target = pageTarget();
    if (!target) return Fail(target.error());
    target_ = *target;
    auto attached = dt_->Call("Target.attachToTarget", {{"targetId", target_}, {"flatten", true}});
    if (!attached) return Fail(attached.error());
    {
      std::lock_guard lock(mu_);
      session_ = attached->value("sessionId", "");
    }
    const uint8_t* bg = o_.background;
    for (auto [method, params] : std::initializer_list<std::pair<const char*, json::Value>>{
             {"Page.enable", json::Value::object()},
             {"Runtime.enable", json::Value::object()},
             {"Runtime.addBinding", {{"name", kBinding}}},
             {"Runtime.addBinding", {{"name", kResizeBinding}}},
             {"Page.addScriptToEvaluateOnNewDocument", {{"source", kPageScript}}},
             {"Emulation.setDefaultBackgroundColorOverride",
              {{"color", {{"r", bg[0]}, {"g", bg[1]}, {"b", bg[2]}, {"a", bg[3] / 255.0}}}}},
             {"Emulation.setEmulatedMedia",
              {{"features", json::Value::array({{{"name", "prefers-color-scheme"}, {"value", "dark"}}})}}},
         }) {
      if (auto r = dt_->Call(method, params, session_); !r) return Fail(r.error());
    }
    auto window = dt_->Call("Browser.getWindowForTarget", {{"targetId", target_}});
    if (!window) return Fail(window.error());
    window_id_ = window->value("windowId", int64_t{0});
    return {};
  }

  // The browser opens its first page a moment after it answers.
  Result<std::string> pageTarget() {
    auto until = std::chrono::steady_clock::now() + kStartAnswer;
    for (;;) {
      auto targets = dt_->Call("Target.getTargets");
      if (!targets) return Fail(targets.error());
      for (const auto& t : targets->value("targetInfos", json::Value::array())) {
        if (t.is_object() && t.value("type", "") == "page") return t.value("targetId", "");
      }
      if (std::chrono::steady_clock::now() > until) return Fail("the browser opened no page");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  void waitForEnd() {
    std::unique_lock lock(mu_);
    for (;;) {
      lock.unlock();
      bool closed = dt_->WaitClosedFor(std::chrono::milliseconds(200));
      lock.lock();
      if (closed) return;
      if (close_asked_ && std::chrono::steady_clock::now() - *close_asked_ > kCloseGrace) proc_->Kill();
    }
  }

  // After the window: no more calls in, the shutdown hook, the calls still
  // running finished, the browser gone.
  void end() {
    {
      std::lock_guard lock(mu_);
      ended_ = true;
    }
    unlockInstance();
    if (o_.onShutdown) o_.onShutdown();
    {
      std::unique_lock lock(mu_);
      tasks_done_.wait(lock, [&] { return tasks_ == 0; });
    }
    if (!proc_) return;  // no browser started again after a refusal
    if (!proc_->WaitExit(std::chrono::milliseconds(0))) {
      dt_->Post("Browser.close");
      if (!proc_->WaitExit(kCloseGrace)) proc_->Kill();
    }
    proc_->WaitExit(kCloseGrace);
  }

  void closeBrowser() {
    {
      std::lock_guard lock(mu_);
      if (!close_asked_) close_asked_ = std::chrono::steady_clock::now();
    }
    dt_->Post("Browser.close");
  }

  Result<std::string> windowState() {
    auto w = dt_->Call("Browser.getWindowForTarget", {{"targetId", target_}});
    if (!w) return Fail(w.error());
    return w->value("/bounds/windowState"_json_pointer, "normal");
  }

  // A window made smaller than its minimum by hand is set back to it; one
  // that may not be resized goes back to the size it opened with, and out
  // of a maximised state. The browser's own frame allows both, so the shell
  // undoes them.
  void holdSize() {
    auto w = dt_->Call("Browser.getWindowForTarget", {{"targetId", target_}});
    if (!w) return;
    std::string state = w->value("/bounds/windowState"_json_pointer, "");
    if (!o_.resizable && state == "maximized") return setState("normal");
    if (state != "normal") return;
    int width = w->value("/bounds/width"_json_pointer, 0), height = w->value("/bounds/height"_json_pointer, 0);
    int held_width = o_.resizable ? std::max(width, o_.minWidth) : o_.width;
    int held_height = o_.resizable ? std::max(height, o_.minHeight) : o_.height;
    if (width == held_width && height == held_height) return;
    dt_->Call("Browser.setWindowBounds",
              {{"windowId", window_id_}, {"bounds", {{"width", held_width}, {"height", held_height}}}});
  }

  void setState(std::string_view state) {
    dt_->Call("Browser.setWindowBounds", {{"windowId", window_id_}, {"bounds", {{"windowState", state}}}});
  }

  // Runs `fn` on a task of its own; the window's end waits for it.
  void spawn(std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      if (ended_) return;
      ++tasks_;
    }
    RunDetached([this, fn = std::move(fn)] {
      fn();
      std::lock_guard lock(mu_);
      if (--tasks_ == 0) tasks_done_.notify_all();
    });
  }

  void evaluateLocked(int64_t context, const std::string& script) {
    dt_->Post("Runtime.evaluate", {{"expression", script}, {"contextId", context}}, session_);
  }

  void answer(int64_t context, int64_t id, const Answer& a) {
    std::lock_guard lock(mu_);
    if (contexts_.count(context) != 0) evaluateLocked(context, AnswerScript(id, a));
  }

  void onEvent(const DevtoolsEvent& ev) {
    const json::Value& p = ev.params;
    if (ev.method == "Fetch.requestPaused") return onRequest(p);
    if (ev.method == "Target.detachedFromTarget" || ev.method == "Target.targetDestroyed") {
      if (p.value("targetId", "") == target_ || (!session_.empty() && p.value("sessionId", "") == session_))
        closeBrowser();
      return;
    }
    if (ev.session != session_) return;
    if (ev.method == "Runtime.executionContextCreated") return onContextCreated(p.value("context", json::Value()));
    if (ev.method == "Runtime.executionContextDestroyed") return forgetContext(p.value("executionContextId", 0));
    if (ev.method == "Runtime.executionContextsCleared") return forgetContext(std::nullopt);
    if (ev.method == "Runtime.bindingCalled") return onBindingCalled(p);
    if (ev.method == "Page.javascriptDialogOpening") return onDialog(p);
    if (ev.method == "Inspector.targetCrashed") {
      dt_->Post("Page.navigate", {{"url", std::string(kOrigin) + "/index.html"}}, session_);
    }
  }

  void onRequest(const json::Value& p) {
    std::string id = p.value("requestId", "");
    auto reply = ReplyFor(o_.assets, p.value("/request/url"_json_pointer, ""), p.value("/request/method"_json_pointer, ""));
    if (reply) {
      dt_->Post("Fetch.fulfillRequest", FulfilParams(id, *reply));
    } else {
      dt_->Post("Fetch.failRequest", {{"requestId", id}, {"errorReason", "BlockedByClient"}});
    }
  }

  void onContextCreated(const json::Value& c) {
    if (!c.is_object()) return;
    int64_t id = c.value("id", int64_t{0});
    ExecutionContext ctx{c.value("origin", ""), c.value("/auxData/frameId"_json_pointer, ""),
                         c.value("/auxData/isDefault"_json_pointer, false)};
    std::lock_guard lock(mu_);
    bool page = ctx.main_world && ctx.frame == target_ && ctx.origin == kOrigin;
    contexts_[id] = std::move(ctx);
    if (!page) return;
    // A new load of the page: it says again when it is ready; what waits
    // until then goes to the new page.
    page_ctx_ = id;
    ready_ = false;
    // Counted as the user's own action, so that closing the window asks the
    // page (browsers skip the prompt on a page nobody has touched).
    dt_->Post("Runtime.evaluate", {{"expression", "0"}, {"contextId", id}, {"userGesture", true}}, session_);
  }

  void forgetContext(std::optional<int64_t> id) {
    std::lock_guard lock(mu_);
    if (id) {
      contexts_.erase(*id);
    } else {
      contexts_.clear();
    }
    if (!id || *id == page_ctx_) {
      page_ctx_ = 0;
      ready_ = false;
    }
  }

  void onBindingCalled(const json::Value& p) {
    std::string name = p.value("name", "");
    if (name != kBinding && name != kResizeBinding) return;
    int64_t context = p.value("executionContextId", int64_t{0});
    {
      // Only the page's own top document may call; anything else is never
      // dispatched and never answered.
      std::lock_guard lock(mu_);
      auto it = contexts_.find(context);
      if (it == contexts_.end() || !it->second.main_world || it->second.frame != target_ ||
          it->second.origin != kOrigin)
        return;
    }
    if (name == kResizeBinding) return spawn([this] { holdSize(); });
    ParsedCall parsed = ParsePageCall(p.value("payload", ""));
    if (!parsed.call) {
      if (parsed.id) answer(context, *parsed.id, std::unexpected(parsed.call.error().Text()));
      return;
    }
    PageCall call = std::move(*parsed.call);
    if (call.runtime == "ready") {
      std::lock_guard lock(mu_);
      if (context == page_ctx_ && !ready_) {
        ready_ = true;
        for (const auto& script : queued_.Take()) evaluateLocked(context, script);
      }
      evaluateLocked(context, AnswerScript(call.id, json::Value()));
      return;
    }
    spawn([this, context, call = std::move(call)] {
      Answer a;
      if (call.runtime == "isMaximised") {
        a = IsMaximised();
      } else if (!call.runtime.empty()) {
        a = std::unexpected("no runtime operation " + call.runtime);
      } else if (!o_.bind) {
        a = std::unexpected("no method " + call.method);
      } else {
        try {
          a = o_.bind(call.method, call.args);
        } catch (const std::exception& e) {
          a = std::unexpected(Sprintf("%s: %s", call.method, e.what()));
        }
      }
      answer(context, call.id, a);
    });
  }

  void onDialog(const json::Value& p) {
    std::string type = p.value("type", "");
    if (type != "beforeunload") {
      dt_->Post("Page.handleJavaScriptDialog", {{"accept", type == "alert"}}, session_);
      return;
    }
    spawn([this] {
      bool allowed = !o_.beforeClose || o_.beforeClose();
      dt_->Post("Page.handleJavaScriptDialog", {{"accept", allowed}}, session_);
      if (allowed) closeBrowser();
    });
  }

  const Options& o_;
  std::unique_ptr<namedevent::Events> instance_;
  std::thread instance_listener_;
  std::unique_ptr<BrowserProcess> proc_;
  std::unique_ptr<Devtools> dt_;
  std::string target_, session_;
  int64_t window_id_ = 0;

  std::mutex mu_;  // guards everything below
  std::map<int64_t, ExecutionContext> contexts_;
  int64_t page_ctx_ = 0;
  bool ready_ = false;
  EventQueue queued_;
  bool ended_ = false;
  std::optional<std::chrono::steady_clock::time_point> close_asked_;
  int tasks_ = 0;
  std::condition_variable tasks_done_;
};

}  // namespace

Result<void> Run(const Options& options) {
  Window window(options);
  return window.Run();
}

}  // namespace orlix::shell
