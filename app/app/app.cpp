/*
 * Builds the state behind the page's calls and runs the window's life; App itself only forwards to
 * Core. startup keeps the window pointer, loads the session and settles a system proxy left from
 * before, and shutdown undoes this in an order that depends on closeMode. mu guards the session
 * and proxyMu guards proxyOn, while calls to the service here are made with neither held, so a
 * slow pipe does not block them.
 */
#include "app/app/app.h"

#include "app/app/core.h"
#include "common/detached.h"
#include "common/format.h"

namespace orlix::app {
namespace {

// The report's network check and the backend client share one resolver state.
Options WithDoH(Options o) {
  if (!o.api.doh) o.api.doh = std::make_shared<netfix::DoH>(o.api.settings.resolvers, o.api.extraRootCaPem);
  return o;
}

}  // namespace

std::string proxyAddress() { return Sprintf("127.0.0.1:%d", kProxyHttpPort); }

Error canceled() { return Error("context canceled").WithKind("canceled"); }

// Members are initialised in the order core.h declares them, whatever the order here, so version,
// options and model must stay declared ahead of api, and options ahead of doh and both pipe
// clients.
App::Core::Core(std::string_view v, Options o)
    : version(v),
      options(WithDoH(std::move(o))),
      doh(options.api.doh),
      model(system::deviceModel()),
      api(NewAPI(version, model, options.api)),
      svc(ipc::NewClient(options.pipe)),
      svcPing(ipc::NewClient(options.pipe)),
      hwid(system::hwid()),
      osv(system::osVersion()) {}

// The count rises before the task starts, so a WaitFor right after Spawn already sees it. The task
// captures state_ and not this, because it may outlast a WaitFor that gave up.
void BackgroundTasks::Spawn(std::function<void()> fn) {
  {
    std::lock_guard lock(state_->mu);
    ++state_->running;
  }
  RunDetached([state = state_, fn = std::move(fn)] {
    fn();
    std::lock_guard lock(state->mu);
    if (--state->running == 0) state->done.notify_all();
  });
}

void BackgroundTasks::WaitFor(std::chrono::milliseconds most) {
  std::unique_lock lock(state_->mu);
  state_->done.wait_for(lock, most, [&] { return state_->running == 0; });
}

App::Core::~Core() {
  life.request_stop();
  background.WaitFor(std::chrono::seconds(5));
}

void App::Core::startup(shell::Context& window) {
  ctx.store(&window);
  auto saved = system::loadSession();
  {
    std::lock_guard lock(mu);
    if (saved) session = std::make_shared<const api::Session>(std::move(*saved));
  }
  // A system proxy at our address from an earlier window is kept only while
  // the service still carries a proxy-mode tunnel behind it.
  const std::string address = proxyAddress();
  if (!system::systemProxyIsOurs(address)) return;
  ipc::Status st;
  auto r = svc->CallNoParams("status", st);
  std::lock_guard lock(proxyMu);
  // A failed status call counts as no tunnel: the proxy is then cleared, or programs would be sent
  // to a port where nobody answers.
  if (r && st.state == "on" && st.mode == "proxy") {
    proxyOn = address;
    return;
  }
  if (auto off = system::setSystemProxy(false, ""); !off) system::appLog("system proxy: %v", off.error());
}

void App::Core::shutdown() {
  {
    std::lock_guard lock(mu);
    cancelLoginLocked();
  }
  life.request_stop();
  if (closeMode.load() != 1) disableProxy();
  // The window is going: later calls no longer reach it.
  ctx.store(nullptr);
}

void App::Core::disableProxy() {
  std::lock_guard lock(proxyMu);
  // If another program has changed the setting since, it is left alone, and only our note of it is
  // dropped.
  if (!proxyOn.empty() && system::systemProxyIsOurs(proxyOn)) {
    if (auto r = system::setSystemProxy(false, ""); !r) system::appLog("system proxy: %v", r.error());
  }
  proxyOn.clear();
}

// Any failed hello gives "missing", and any other protocol version gives "old", a newer one
// included.
std::string App::Core::serviceState() {
  ipc::Hello hello;
  if (!svc->CallNoParams("hello", hello)) return "missing";
  return hello.version == ipc::kProtocolVersion ? "ok" : "old";
}

app::Info App::Core::Info() {
  app::Info info;
  info.version = version;
  info.device = model;
  info.os = osv;
  if (auto doc = json::Parse(system::loadSettings()); doc && doc->is_object()) info.settings = std::move(*doc);
  info.autorun = system::autostartOn();
  {
    std::lock_guard lock(mu);
    if (session) info.session = withoutToken(*session);
  }
  info.service = serviceState();
  info.host = api->Host();
  info.updated = updated.load();
  info.connect = connectNow.load();
  return info;
}

// Only the first call counts, as the exchange succeeds from 0 alone: after Close(true) a
// Close(false) leaves the mode at 1, and shutdown keeps the proxy.
void App::Core::Close(bool toTray) {
  int32_t open = 0;
  if (!closeMode.compare_exchange_strong(open, toTray ? 1 : 2)) return;
  if (auto* w = window()) w->Quit();
}

void App::Core::Minimize() {
  if (auto* w = window()) w->Minimise();
}

void App::Core::Show() {
  if (auto* w = window()) w->Show();
}

void App::Core::ToggleMaximize() {
  if (auto* w = window()) w->ToggleMaximise();
}

App::App(std::unique_ptr<Core> core) : core_(std::move(core)) {}
App::~App() = default;

void App::startup(shell::Context& ctx) { core_->startup(ctx); }
void App::shutdown() { core_->shutdown(); }
int App::closeMode() const { return core_->closeMode.load(); }
void App::setUpdated(bool updated) { core_->updated.store(updated); }
void App::setConnectNow(bool connectNow) { core_->connectNow.store(connectNow); }

std::unique_ptr<App> NewApp(std::string_view version, Options options) {
  return std::make_unique<App>(std::make_unique<App::Core>(version, std::move(options)));
}

}  // namespace orlix::app
