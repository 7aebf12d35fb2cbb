#pragma once
// Inside App: its state and every bound operation as a function returning a
// value or an error. Locks, in the only order they are taken: connectMu
// before mu, connectMu before proxyMu; mu and proxyMu are never held
// together, and neither is held across a pipe or backend call (connectMu
// is, by design: a Disconnect waits for a running Connect).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/api/api.h"
#include "app/app/app.h"
#include "app/app/records.h"
#include "app/app/servers.h"
#include "app/netfix/doh.h"
#include "app/shell/shell.h"
#include "common/error.h"
#include "common/json.h"
#include "service/ipc/client.h"
#include "service/ipc/records.h"
#include "app/system/system.h"

namespace orlix::app {

// The service's local HTTP proxy in proxy mode, which the app sets as the
// system proxy.
inline constexpr int kProxyHttpPort = 10809;
std::string proxyAddress();

// What a call gets when the state it started from was replaced meanwhile.
Error canceled();

// Tasks that run on their own (device registrations); the app waits a
// little for them when it goes, so that a sign-out just before quitting
// still reaches the backend.
class BackgroundTasks {
 public:
  void Spawn(std::function<void()> fn);
  void WaitFor(std::chrono::milliseconds most);

 private:
  struct State {
    std::mutex mu;
    std::condition_variable done;
    int running = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

struct App::Core {
  Core(std::string_view version, Options options);
  ~Core();

  // A pending Telegram bot login; its stop is a child of the app's.
  struct TelegramLogin {
    explicit TelegramLogin(std::stop_token parent) : link(parent, Stop{this}) {}
    struct Stop {
      TelegramLogin* login;
      void operator()() const { login->stop.request_stop(); }
    };
    std::stop_source stop;
    std::stop_callback<Stop> link;
    std::string id;  // the backend's bot-login session id, empty until it answered
  };

  // The bound operations; their names, arguments and results are what the
  // page sees.
  Result<app::Account> Account();
  bool AdCheck();
  Result<ipc::BypassStatus> Bypass(std::optional<bool> discord, std::optional<bool> tg);
  void CancelTGLogin();
  Result<json::Value> CasinoSpin(int64_t stake);
  Result<json::Value> CasinoState();
  Result<std::string> CatArt(const std::string& id, const std::string& version);
  Result<json::Value> CatMarket();
  Result<json::Value> CatShop(const std::string& action, const std::optional<std::string>& skin,
                              const std::optional<std::string>& box, std::optional<int64_t> hours);
  void Close(bool toTray);
  Result<std::string> CollectLogs();
  Result<ipc::Status> Connect(const std::string& id, const ConnectOpts& opts);
  Result<void> CopyText(const std::string& text);
  ipc::Status Disconnect();
  Result<std::string> ExportSettings(const std::string& text);
  Result<std::string> ImportSettings();
  app::Info Info();
  std::vector<system::AppEntry> InstalledApps();
  Result<api::Session> Login(const std::string& login, const std::string& password);
  void Logout();
  void Minimize();
  void OpenInBrowser(const std::string& url);
  void OpenURL(const std::string& url);
  Result<std::string> PickExe();
  Result<ipc::PingResult> Ping(const std::vector<std::string>& ids);
  Result<api::Session> Register(const std::string& siteName, const std::string& tgUsername,
                                const std::string& password);
  Result<void> RestartDiscord();
  Result<void> RestartService();
  Result<void> SaveSettings(const std::string& text);
  Result<void> SetAutostart(bool on);
  void Show();
  Result<double> SpeedTest();
  ipc::Status Status();
  Result<std::optional<api::Session>> TGPoll(const std::string& id);
  Result<app::TGStart> TGStart();
  void ToggleMaximize();
  Result<ipc::UpdateState> UpdateAuto(bool on);
  Result<ipc::UpdateState> UpdateCall(const char* method);

  // Not bound.
  void startup(shell::Context& window);
  void shutdown();
  void disableProxy();
  std::string serviceState();
  void setSessionLocked(const api::Session& s);
  Result<api::Session> sess();
  void cancelLoginLocked();
  shell::Context* window() const { return ctx.load(); }

  const std::string version;
  const Options options;
  std::shared_ptr<netfix::DoH> doh;
  const std::string model;
  // Shared with the background device tasks, which may outlive the App.
  std::shared_ptr<api::API> api;
  std::unique_ptr<ipc::Client> svc;
  std::unique_ptr<ipc::Client> svcPing;
  const std::string hwid;
  const std::string osv;

  BackgroundTasks background;
  std::atomic<shell::Context*> ctx{nullptr};
  std::stop_source life;  // stopped at shutdown

  std::mutex mu;  // guards session, servers, tg
  std::shared_ptr<const api::Session> session;
  std::map<std::string, KnownServer> servers;
  std::shared_ptr<TelegramLogin> tg;

  std::mutex connectMu;
  std::mutex proxyMu;  // guards proxyOn and the app's own changes of the system proxy
  std::string proxyOn;

  std::atomic<bool> updated{false};
  std::atomic<bool> connectNow{false};
  std::atomic<int32_t> closeMode{0};
};

}  // namespace orlix::app
