/*
 * Implements the component interfaces without doing any work: actions fail with a fixed message,
 * and the little state that is kept makes later queries agree with earlier requests. The tunnel,
 * the Discord runner and the updater each guard that state with their own mutex; the other types
 * hold none. StandInFactories covers the components made through factories, while the tunnel and
 * the probe are constructed directly.
 */
#include "service/server/standins.h"

#include <condition_variable>

namespace orlix::server {

namespace {
constexpr const char* kNoTunnel = "tunnel: not available in this build";
constexpr const char* kNoDiscord = "Discord bypass is not available in this build";
constexpr const char* kNoTelegram = "Telegram proxy is not available in this build";
constexpr const char* kNoUpdates = "update: not available in this build";
constexpr const char* kNoReport = "logs.collect: not available in this build";
}  // namespace

StandInTunnel::StandInTunnel(Clock& clock) : clock_(clock) {
  status_.state = "off";
  status_.since = UnixMillis(clock_.Now());
}

// The caller holds mu_; locking it again here would deadlock. Each call restarts `since`, even
// when the state stays the same.
void StandInTunnel::setStateLocked(std::string state, std::string error) {
  status_.state = std::move(state);
  status_.error = std::move(error);
  status_.since = UnixMillis(clock_.Now());
}

ipc::Status StandInTunnel::Status() {
  std::lock_guard lock(mu_);
  return status_;
}

ipc::Status StandInTunnel::Connect(const ipc::ConnectParams& params) {
  std::lock_guard lock(mu_);
  status_.server = params.server;
  // Anything but exactly "proxy" becomes "tun", the empty string included.
  status_.mode = params.mode == "proxy" ? "proxy" : "tun";
  setStateLocked("error", kNoTunnel);
  return status_;
}

ipc::Status StandInTunnel::Disconnect() {
  std::lock_guard lock(mu_);
  // The server and mode of the last Connect stay in the status.
  setStateLocked("off", "");
  return status_;
}

ipc::PingResult StandInLatencyProbe::Many(const std::map<std::string, std::vector<json::Value>>& servers,
                                          const std::string&) {
  ipc::PingResult out;
  // Each requested id gets an entry, so ids "a" and "b" give {a: -1, b: -1} and an empty map gives
  // an empty result.
  for (const auto& [id, outbounds] : servers) out[id] = -1;
  return out;
}

Result<void> StandInDiscordRunner::Start() {
  std::lock_guard lock(mu_);
  // Recorded although the start fails, so that State reports "error" rather than "off" until Stop
  // is called.
  want_ = true;
  return Fail(kNoDiscord);
}

void StandInDiscordRunner::Stop() {
  std::lock_guard lock(mu_);
  want_ = false;
}

DiscordRunner::RunState StandInDiscordRunner::State() {
  std::lock_guard lock(mu_);
  if (want_) return {"error", kNoDiscord};
  return {"off", ""};
}

Result<void> StandInTelegramProxy::Start() { return Fail(kNoTelegram); }

StandInUpdater::StandInUpdater(std::string current_version) {
  state_.current = std::move(current_version);
  state_.phase = "idle";
}

ipc::UpdateState StandInUpdater::State() {
  std::lock_guard lock(mu_);
  return state_;
}

// Takes no lock itself, because State locks mu_.
ipc::UpdateState StandInUpdater::Check() { return State(); }

void StandInUpdater::SetAuto(bool on) {
  std::lock_guard lock(mu_);
  state_.auto_ = on;
}

Result<void> StandInUpdater::Download() { return Fail(kNoUpdates); }

Result<void> StandInUpdater::Install(bool) { return Fail(kNoUpdates); }

void StandInUpdater::Loop(std::stop_token stop) {
  // A local mutex rather than mu_, so State and SetAuto stay usable while Loop blocks.
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate is never true, so only a stop request ends the wait.
  cv.wait(lock, stop, [] { return false; });
}

Result<std::string> StandInLogCollector::Collect() { return Fail(kNoReport); }

ComponentFactories StandInFactories() {
  ComponentFactories f;
  f.discord = [](const std::filesystem::path&) { return std::make_unique<StandInDiscordRunner>(); };
  f.telegram = [](TelegramSettings) { return std::make_unique<StandInTelegramProxy>(); };
  f.updater = [](UpdaterSettings s) { return std::make_unique<StandInUpdater>(s.current_version); };
  f.log_collector = [](const std::filesystem::path&, TunnelManager&) {
    return std::make_unique<StandInLogCollector>();
  };
  return f;
}

}  // namespace orlix::server
