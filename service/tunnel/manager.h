#pragma once
// The one connection of the service: a connect request becomes a running
// engine instance (in TUN mode with the adapter configured and the filters
// installed), its status and traffic rates are kept for the app, and it is
// rebuilt after sleep and when the physical network changes.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "service/ipc/records.h"
#include "service/components/components.h"
#include "service/tunnel/tunnel_engine.h"
#include "service/tunnel/tunnel_network.h"

namespace orlix::tunnel {

inline constexpr int kProxySocksPort = 10808;
inline constexpr int kProxyHttpPort = 10809;
inline constexpr const char* kTunDns = "10.211.73.2";
inline constexpr const char* kAdapterHeldText =
    "Адаптер VPN был занят, служба перезапускается. Нажмите «Подключить» ещё раз через пару секунд";
// A rebuild under the kill switch failed and its block stays until a
// disconnect or a connect without the kill switch; %s is the failure.
inline constexpr const char* kKillSwitchHoldsText =
    "Не удалось переподключиться (%s). Kill Switch не пускает интернет мимо VPN: подключитесь снова или выключите "
    "Kill Switch в настройках";

struct ManagerDeps {
  TunnelEngine& engine;
  Network& network;
  Filters& filters;
  Clock& clock;
};

class Manager final : public server::TunnelManager {
 public:
  static constexpr std::chrono::seconds kResumeDelay{2};
  static constexpr std::chrono::seconds kRecheckDelay{3};
  static constexpr std::chrono::milliseconds kMinRateInterval{500};

  // `engine_log_path` is handed to the engine configuration; the
  // dependencies outlive the manager.
  Manager(ManagerDeps deps, std::string engine_log_path);
  ~Manager() override;

  ipc::Status Status() override;
  ipc::Status Connect(const ipc::ConnectParams& params) override;
  ipc::Status Disconnect() override;
  std::string PhysicalInterface() override;
  void Shutdown() override;
  void Resume() override;
  void SetOnStuck(std::function<void()> on_stuck) override;

 private:
  // What the installed filters do.
  enum class FilterSet {
    kOff,
    kDnsOnly,     // the set without the kill switch: DNS confined
    kKillSwitch,  // the set with it: everything outside the adapter blocked
    kBlock,       // the transitional block of a rebuild under the kill switch
  };

  Result<void> startLocked(const ipc::ConnectParams& params);
  Result<void> createEngineLocked(const std::string& config);
  Result<void> enableFiltersLocked(InterfaceId adapter, bool kill_switch);
  // With `hold` the machine stays confined: the kill switch's set gives way
  // to the block (an installed block stays) instead of being removed.
  void stopLocked(bool hold);
  bool confinedLocked() const { return filters_ == FilterSet::kKillSwitch || filters_ == FilterSet::kBlock; }
  void setStateLocked(std::string state, std::string error);
  void startWatchLocked();
  void onRouteChange(const RouteEvent& change);
  void scheduleRecheck(std::chrono::nanoseconds delay);
  void recheckNow();

  ManagerDeps deps_;
  std::function<void()> on_stuck_;  // set before the first connect

  std::mutex mu_;
  std::unique_ptr<EngineInstance> instance_;
  std::optional<ipc::ConnectParams> kept_;
  ipc::Status status_;
  std::string physical_;
  std::atomic<InterfaceId> adapter_{};  // read by the route handler without the lock
  FilterSet filters_ = FilterSet::kOff;
  std::vector<net::IpAddr> servers_;  // where the tunnel last built dials: what a block lets through
  std::map<std::string, std::string> hosts_;  // and the server names it pinned to them
  std::string engine_log_;
  uint64_t last_rx_ = 0;
  uint64_t last_tx_ = 0;
  SysTime last_time_;
  std::unique_ptr<RouteWatch> route_watch_;

  // The timer lock and what it guards. Rechecks run on timer threads and
  // hold this state, so one that fires while the manager goes away finds
  // `closing` set instead of a destroyed manager.
  struct Timers {
    std::mutex mu;
    std::shared_ptr<Timer> recheck;
    int running = 0;
    bool closing = false;
    std::condition_variable done;
  };
  std::shared_ptr<Timers> timers_ = std::make_shared<Timers>();
};

}  // namespace orlix::tunnel
