#pragma once
// The one native object the window's page calls. Every bound operation takes
// the page's arguments as a JSON array and answers with a JSON value or the
// text the page's promise is rejected with. Calls may come from any number of
// tasks at once; a slow backend or service holds up only the calls that need
// it.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/api.h"
#include "app/shell/shell.h"
#include "common/json.h"
#include "service/ipc/records.h"

namespace orlix::app {

// The outside services the desktop tools reach besides the backend.
struct Endpoints {
  // Serves "/__down?bytes=N" with N bytes of anything.
  std::string speedTestOrigin = "https://speed.cloudflare.com";
  // Two names that ad blockers block: an international ad server and a
  // Russian ad network.
  std::vector<std::string> adHosts = {"doubleclick.net", "an.yandex.ru"};
  // Telegram's public link hosts, the short one and the long one.
  std::vector<std::string> telegramLinkHosts = {"t.me", "telegram.me"};
};

struct Options {
  // The backend, and with it the report's network check (its built-in hosts,
  // resolvers and trust) and the resolver of the ad-block check.
  api::Options api;
  std::string pipe = ipc::kPipeName;
  Endpoints endpoints;
};

class App {
 public:
  struct Core;
  explicit App(std::unique_ptr<Core> core);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Every bound operation; an unknown one answers "no method <name>".
  shell::Answer Call(std::string_view method, const json::Value& args);

  // The window has started: takes the saved session and adopts or clears
  // the system proxy.
  void startup(shell::Context& ctx);
  // The window is going: ends a pending bot login and, unless the window
  // closes to the tray, the system proxy the app set.
  void shutdown();
  // 0 open, 1 the window closes and the tray host stays, 2 everything quits.
  int closeMode() const;
  void setUpdated(bool updated);
  void setConnectNow(bool connectNow);

  // The names Call knows, in alphabetical order.
  static const std::vector<std::string>& Methods();

 private:
  std::unique_ptr<Core> core_;
};

std::unique_ptr<App> NewApp(std::string_view version, Options options = {});

}  // namespace orlix::app
