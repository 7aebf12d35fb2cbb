#pragma once
// Stand-ins for the components, for tests and benchmarks that drive the
// server or one component without the others. Each is honest: it reports
// itself as off or absent and refuses actions with a clear error.

#include <memory>
#include <mutex>

#include "common/clock.h"
#include "service/components/components.h"

namespace orlix::server {

class StandInTunnel final : public TunnelManager {
 public:
  explicit StandInTunnel(Clock& clock);
  ipc::Status Status() override;
  ipc::Status Connect(const ipc::ConnectParams& params) override;
  ipc::Status Disconnect() override;
  std::string PhysicalInterface() override { return {}; }
  void Shutdown() override {}
  void Resume() override {}
  void SetOnStuck(std::function<void()>) override {}

 private:
  void setStateLocked(std::string state, std::string error);
  Clock& clock_;
  std::mutex mu_;
  ipc::Status status_;
};

class StandInLatencyProbe final : public LatencyProbe {
 public:
  ipc::PingResult Many(const std::map<std::string, std::vector<json::Value>>& servers,
                       const std::string& interface_name) override;
};

class StandInDiscordRunner final : public DiscordRunner {
 public:
  Result<void> Start() override;
  void Stop() override;
  RunState State() override;

 private:
  std::mutex mu_;
  bool want_ = false;
};

class StandInTelegramProxy final : public TelegramProxy {
 public:
  Result<void> Start() override;
  void Stop() override {}
  bool Running() override { return false; }
  std::string Link() override { return {}; }
};

class StandInUpdater final : public Updater {
 public:
  explicit StandInUpdater(std::string current_version);
  ipc::UpdateState State() override;
  ipc::UpdateState Check() override;
  void SetAuto(bool on) override;
  Result<void> Download() override;
  Result<void> Install(bool automatic) override;
  void Loop(std::stop_token stop) override;

 private:
  std::mutex mu_;
  ipc::UpdateState state_;
};

class StandInLogCollector final : public LogCollector {
 public:
  Result<std::string> Collect() override;
};

// Factories that make only stand-ins.
ComponentFactories StandInFactories();

}  // namespace orlix::server
