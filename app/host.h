#pragma once
// The tray host: the process of the logon session that owns the tray icon,
// shows the tunnel's state, and starts, signals and outlives the window
// process.

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/tray/tray.h"
#include "common/clock.h"
#include "common/error.h"
#include "service/ipc/client.h"

namespace orlix::app {

// A window process this host started.
class WindowChild {
 public:
  virtual ~WindowChild() = default;
  // Waits for its end; the exit code.
  virtual int Wait() = 0;
};

// What the host needs of the machine, so that tests can give it a model of
// the tray and fakes of the rest.
struct HostEnv {
  tray::Tray* tray = nullptr;
  ipc::Client* svc = nullptr;
  Clock* clock = nullptr;
  std::function<bool(std::string_view address)> proxyIsOurs;
  std::function<Result<void>(bool on, std::string_view address)> setProxy;
  std::function<std::string()> settings;  // the settings document
  std::function<void(const std::string&)> log;
  // Starts this program with `args` ("--window" first).
  std::function<Result<std::unique_ptr<WindowChild>>(const std::vector<std::string>& args)> startProgram;
  // Sets the window's event of `name` ("show", "toggle", ...).
  std::function<void(std::string_view name)> signalWindow;
};

class Host : public std::enable_shared_from_this<Host> {
 public:
  explicit Host(HostEnv env);
  ~Host();

  // Steps 3 to 5 of the host's start (the single-instance check is the
  // caller's): the stale-proxy clean-up, the first window, the tray loop.
  // Returns the exit code when the host is to end.
  int runHost(bool show, bool updated);

  void onReady();
  void poll(std::stop_token stop);
  void poll1(bool force);
  void refresh();
  bool running();
  void startWindow(const std::vector<std::string>& args);
  void showWindow() { startWindow({}); }
  void onToggle();
  void quitAll();

 private:
  bool proxyModeOn();
  void clearOurProxy();
  void waitFor(std::shared_ptr<WindowChild> child);

  HostEnv env_;

  std::mutex mu_;  // guards child_, on_, server_, mode_, state_, exiting_
  std::shared_ptr<WindowChild> child_;
  bool on_ = false;
  std::string server_, mode_, state_;
  bool exiting_ = false;

  std::mutex menu_mu_;  // guards the tray items
  bool menu_ = false;
  tray::ItemId toggle_ = 0, open_ = 0, quit_ = 0;

  std::jthread poller_;
  std::shared_ptr<Timer> quit_timer_;
};

// The single-instance check: false when another host runs (it was told to
// open its window and this one is to end with 0). On success, `on_show`
// runs each time a later host signals; the listener ends with the process.
bool hostSingleInstance(std::function<void()> on_show);

}  // namespace orlix::app
