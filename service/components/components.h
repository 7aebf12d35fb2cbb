#pragma once
// What the pipe server needs from the long-lived components it drives. Each
// component implements its interface; the program picks the implementations
// in compose.cpp, so the server never names a concrete component.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "common/error.h"
#include "service/ipc/records.h"

namespace orlix::server {

// The one tunnel of the service (tunnel::Manager).
class TunnelManager {
 public:
  virtual ~TunnelManager() = default;
  // A copy of the state with fresh counters and rates.
  virtual ipc::Status Status() = 0;
  // Stops any running tunnel and brings up a new one; returns once it is up
  // or has failed. A failure is state "error" with its text, never an Error.
  virtual ipc::Status Connect(const ipc::ConnectParams& params) = 0;
  virtual ipc::Status Disconnect() = 0;
  // Name of the physical interface the tunnel is bound to; empty when none.
  virtual std::string PhysicalInterface() = 0;
  // Tears down whatever runs without changing the state (service stop).
  virtual void Shutdown() = 0;
  // Reconnects after the system woke from sleep; called in its own task.
  virtual void Resume() = 0;
  // Called in its own task when the engine cannot take the TUN adapter.
  virtual void SetOnStuck(std::function<void()> on_stuck) = 0;
};

// Latency probes of servers (ping::Many).
class LatencyProbe {
 public:
  virtual ~LatencyProbe() = default;
  // Every id of `servers` is in the result: milliseconds, or -1 on failure.
  // Probes leave through `interface_name` when it is not empty.
  virtual ipc::PingResult Many(const std::map<std::string, std::vector<json::Value>>& servers,
                               const std::string& interface_name) = 0;
};

// The Discord DPI-bypass runner (zapret::Runner).
class DiscordRunner {
 public:
  struct RunState {
    std::string state;  // "on", "off", "error"
    std::string error;
  };
  virtual ~DiscordRunner() = default;
  virtual Result<void> Start() = 0;
  // Also ends bypass processes left over from an earlier service process.
  virtual void Stop() = 0;
  virtual RunState State() = 0;
};

// The local Telegram proxy (tgws::Proxy).
class TelegramProxy {
 public:
  virtual ~TelegramProxy() = default;
  virtual Result<void> Start() = 0;
  virtual void Stop() = 0;
  // A listener is present.
  virtual bool Running() = 0;
  // The tg://proxy link with the current port and the secret.
  virtual std::string Link() = 0;
};

// What the Telegram proxy is created with.
struct TelegramSettings {
  std::array<uint8_t, 16> secret{};
  int port = 0;
  // Told the port actually bound when the proxy had to move away from `port`.
  std::function<void(int)> on_port;
};

// The self-updater (update::Updater). Its state record is the pipe's.
class Updater {
 public:
  virtual ~Updater() = default;
  virtual ipc::UpdateState State() = 0;
  // One release check; a failure shows in the returned state, not as an Error.
  virtual ipc::UpdateState Check() = 0;
  virtual void SetAuto(bool on) = 0;
  virtual Result<void> Download() = 0;
  virtual Result<void> Install(bool automatic) = 0;
  // The background schedule; returns once `stop` is requested.
  virtual void Loop(std::stop_token stop) = 0;
};

// What the updater is created with.
struct UpdaterSettings {
  std::string current_version;
  std::filesystem::path data_dir;
  // True while an automatic install may run (the tunnel is "off" or "error").
  std::function<bool()> idle;
};

// The diagnostic archive of "logs.collect".
class LogCollector {
 public:
  virtual ~LogCollector() = default;
  // Writes a new archive and returns its full path.
  virtual Result<std::string> Collect() = 0;
};

// How the server's Init creates the components it owns.
struct ComponentFactories {
  std::function<std::unique_ptr<DiscordRunner>(const std::filesystem::path& zapret_dir)> discord;
  std::function<std::unique_ptr<TelegramProxy>(TelegramSettings settings)> telegram;
  std::function<std::unique_ptr<Updater>(UpdaterSettings settings)> updater;
  std::function<std::unique_ptr<LogCollector>(const std::filesystem::path& data_dir, TunnelManager& tunnel)>
      log_collector;
};

}  // namespace orlix::server
