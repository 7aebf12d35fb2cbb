#pragma once
// The service's front door: the pipe listener, one task per connection, and
// the dispatch of every method to the component that serves it.

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/error.h"
#include "common/json.h"
#include "service/ipc/pipe.h"
#include "service/ipc/records.h"
#include "service/components/components.h"

namespace orlix::server {

inline constexpr size_t kInitialLineBuffer = 1 << 20;
inline constexpr size_t kMaxRequestLine = 16 << 20;

class Server {
 public:
  Server(std::string version, std::filesystem::path data_dir, std::filesystem::path app_dir,
         std::unique_ptr<TunnelManager> tun, std::unique_ptr<LatencyProbe> probe, ComponentFactories factories,
         Clock& clock);
  // Closes the listener, ends open connections and waits for every task.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const std::string Version;
  const std::filesystem::path DataDir;
  const std::filesystem::path AppDir;
  // Pipe name; empty means the product's pipe.
  std::string Pipe;
  // Linux socket access (the group besides the owner).
  ipc::ListenOptions PipeAccess;
  // Restarts the service process; absent in console mode.
  std::function<void()> Restart;

  TunnelManager& Tun() { return *tun_; }

  // Creates the Discord runner, the Telegram proxy and the updater. Fails
  // only when no Telegram secret can be drawn from the random source.
  Result<void> Init();
  // Runs the updater's schedule in its own task until `stop` is requested.
  void StartUpdates(std::stop_token stop);
  Result<void> Listen();
  // Listener, Discord runner, Telegram proxy, tunnel: each step runs even
  // when an earlier one had nothing to do. Requests in flight are not awaited.
  void Close();

  // Decodes one request line (without its line feed) and returns the
  // response line (without one). `bad` tells a line that was no request.
  std::string HandleLine(std::string_view line, bool* bad = nullptr);

 private:
  Result<json::Value> dispatch(const ipc::Request& req);
  Result<json::Value> bypass(const json::Value& params);
  void installTask();
  void acceptLoop();
  void serve(ipc::PipeConn& conn);
  // Runs `fn` in a task that the destructor waits for.
  void spawn(std::function<void()> fn);

  Clock& clock_;
  std::unique_ptr<TunnelManager> tun_;
  std::unique_ptr<LatencyProbe> probe_;
  ComponentFactories factories_;
  std::unique_ptr<DiscordRunner> zapret_;
  std::unique_ptr<TelegramProxy> tg_;
  std::unique_ptr<Updater> upd_;
  std::unique_ptr<LogCollector> logs_;

  std::mutex listener_mu_;
  std::unique_ptr<ipc::PipeListener> listener_;

  std::mutex tg_mu_;  // orders Telegram start, stop and report
  std::string tg_error_;

  // Shared with the detached task threads: the last one still unlocks and
  // signals it after the destructor, woken, has gone on and freed the server.
  struct Tasks {
    std::mutex mu;
    std::condition_variable done;
    size_t running = 0;
    bool ending = false;
    std::set<ipc::PipeConn*> conns;
  };
  std::shared_ptr<Tasks> tasks_ = std::make_shared<Tasks>();
};

}  // namespace orlix::server
