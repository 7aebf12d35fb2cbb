/*
 * Runs the tray icon's loop and keeps its menu, tooltip and icon in step with the tunnel state the
 * service reports, with at most one window process at a time. runHost blocks in the tray loop;
 * onReady builds the menu and starts the poller, whose polls store the status under mu_ and then
 * repaint from it. Clicks go through startWindow, which starts a window or signals the running
 * one, and a detached waiter per window reacts to its end. refresh takes menu_mu_ before mu_, so
 * code holding mu_ must not call it.
 */
#include "app/host.h"

#include "app/host_names.h"
#include "app/namedevent/named_event.h"
#include "common/detached.h"
#include "common/format.h"
#include "service/ipc/records.h"

namespace orlix::app {

namespace {

constexpr auto kPollEvery = std::chrono::seconds(3);
constexpr auto kQuitLimit = std::chrono::seconds(4);

}  // namespace

Host::Host(HostEnv env) : env_(std::move(env)) {}

Host::~Host() {
  if (poller_.joinable()) {
    poller_.request_stop();
    poller_.join();
  }
}

int Host::runHost(bool show, bool updated) {
  // A proxy setting left by a window that is gone must not outlive the
  // tunnel it pointed at.
  if (env_.proxyIsOurs(kProxyAddress) && !proxyModeOn()) (void)env_.setProxy(false, kProxyAddress);
  if (show) startWindow(updated ? std::vector<std::string>{"--updated"} : std::vector<std::string>{});
  env_.tray->Run([this] { onReady(); });
  if (poller_.joinable()) {
    poller_.request_stop();
    poller_.join();
  }
  return 0;
}

bool Host::proxyModeOn() {
  ipc::Status st;
  auto r = env_.svc->CallNoParams("status", st);
  return r && st.state == "on" && st.mode == "proxy";
}

void Host::clearOurProxy() {
  if (env_.proxyIsOurs(kProxyAddress)) (void)env_.setProxy(false, kProxyAddress);
}

void Host::onReady() {
  {
    std::lock_guard lock(menu_mu_);
    TrayTitles t = TrayTitlesFor(SettingsLang(env_.settings()));
    env_.tray->OnClick([this] { startWindow({}); });
    toggle_ = env_.tray->AddItem(t.connect, [this] { onToggle(); });
    open_ = env_.tray->AddItem(t.open, [this] { showWindow(); });
    env_.tray->AddSeparator();
    quit_ = env_.tray->AddItem(t.quit, [this] { quitAll(); });
    env_.tray->SetTooltip("ORLIX.net");
    env_.tray->SetIcon(tray::Icon::kOff);
    // Set last, once the three ids are valid. A window started by runHost may end and poll before
    // the menu exists, and refresh does nothing until then.
    menu_ = true;
  }
  poller_ = std::jthread([this](std::stop_token stop) { poll(stop); });
}

void Host::poll(std::stop_token stop) {
  poll1(true);
  while (env_.clock->Sleep(kPollEvery, stop)) poll1(false);
}

// Asks the service once, stores the answer, and repaints when forced or when the on flag or the
// server changed. A failed call reads as off with no server, so losing the service while on is a
// change; going from "off" to "error" with the same server is not.
void Host::poll1(bool force) {
  ipc::Status st;
  auto r = env_.svc->CallNoParams("status", st);
  bool on = r && st.state == "on";
  std::string server = r ? st.server : "";
  bool changed, window;
  {
    std::lock_guard lock(mu_);
    changed = on != on_ || server != server_;
    on_ = on;
    server_ = server;
    mode_ = r ? st.mode : "";
    state_ = r ? st.state : "";
    window = child_ != nullptr;
  }
  if (!changed && !force) return;
  // With no window to look after it, a proxy setting of ours must not point
  // at a tunnel that is down (a window killed from outside, a stopped
  // service). A tunnel being rebuilt ("connecting") keeps it.
  if (!window && !(r && st.mode == "proxy" && (st.state == "on" || st.state == "connecting"))) clearOurProxy();
  refresh();
}

// menu_mu_ is held throughout, so the poller and a window's waiter cannot mix their titles; mu_ is
// held just for the copy.
void Host::refresh() {
  std::lock_guard menu(menu_mu_);
  if (!menu_) return;
  bool on;
  std::string server;
  {
    std::lock_guard lock(mu_);
    on = on_;
    server = server_;
  }
  TrayTitles t = TrayTitlesFor(SettingsLang(env_.settings()));
  // The icon goes last: it is what tells that the tray shows a new state,
  // so whoever sees it also sees the titles that belong to it.
  env_.tray->SetTitle(toggle_, on ? t.disconnect : t.connect);
  env_.tray->SetTitle(open_, t.open);
  env_.tray->SetTitle(quit_, t.quit);
  env_.tray->SetTooltip(on ? "ORLIX.net · " + server : "ORLIX.net");
  env_.tray->SetIcon(on ? tray::Icon::kOn : tray::Icon::kOff);
}

bool Host::running() {
  std::lock_guard lock(mu_);
  return child_ != nullptr;
}

void Host::startWindow(const std::vector<std::string>& args) {
  std::unique_lock lock(mu_);
  if (exiting_) return;
  if (child_) {
    lock.unlock();
    std::string name = "show";
    // No arguments and "--updated" both signal "show"; "--toggle" signals "toggle".
    if (!args.empty()) {
      std::string_view first = args[0];
      if (first.substr(0, 2) == "--") first.remove_prefix(2);
      if (first != "updated") name = std::string(first);
    }
    env_.signalWindow(name);
    return;
  }
  std::vector<std::string> all{"--window"};
  all.insert(all.end(), args.begin(), args.end());
  auto started = env_.startProgram(all);
  if (!started) {
    env_.log(Sprintf("window start: %v", started.error()));
    return;
  }
  // mu_ has been held since the child_ check, so two clicks cannot start two windows.
  child_ = std::move(*started);
  auto child = child_;
  lock.unlock();
  // The waiter's shared_ptr keeps the host alive until the window ends, so the host itself must be
  // owned by a shared_ptr.
  RunDetached([self = shared_from_this(), child] { self->waitFor(child); });
}

void Host::waitFor(std::shared_ptr<WindowChild> child) {
  int code = child->Wait();
  bool exiting;
  {
    std::lock_guard lock(mu_);
    if (child_ == child) child_.reset();
    exiting = exiting_;
  }
  // Exit code 3 is the window's request to end the host too; while quitting, any code does.
  if (code == 3 || exiting) {
    env_.tray->Quit();
    return;
  }
  // Forced, because the proxy check applies now that the window is gone, even if the tunnel's
  // state is the same.
  poll1(true);
}

void Host::onToggle() {
  bool window, on;
  {
    std::lock_guard lock(mu_);
    window = child_ != nullptr;
    on = on_;
  }
  if (window) return startWindow({"--toggle"});
  if (!on) return startWindow({"--connect"});
  // The setting goes before the tunnel does, so that programs are not left pointing at a proxy
  // that has stopped.
  clearOurProxy();
  (void)env_.svc->Call("disconnect");
  poll1(true);
}

void Host::quitAll() {
  bool window;
  {
    std::lock_guard lock(mu_);
    exiting_ = true;
    window = child_ != nullptr;
  }
  if (!window) {
    clearOurProxy();
    env_.tray->Quit();
    return;
  }
  env_.signalWindow("quit");
  // The window normally ends sooner, and its end ends the host at once.
  quit_timer_ = env_.clock->After(kQuitLimit, [tray = env_.tray] { tray->Quit(); });
}

bool hostSingleInstance(std::function<void()> on_show) {
  std::string name = HostEventName();
  auto created = namedevent::Create({name}, namedevent::IfExists::kFail);
  if (!created) {
    if (created.error().Kind() != namedevent::kExists) return true;  // runs without the listener
    (void)namedevent::Signal(name);
    return false;
  }
  RunDetached([events = std::shared_ptr<namedevent::Events>(std::move(*created)), on_show = std::move(on_show)] {
    while (events->Wait()) on_show();
  });
  return true;
}

}  // namespace orlix::app
