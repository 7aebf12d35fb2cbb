/*
 * Runs the tunnel's life cycle: Connect tears down what is there, pins the servers, starts the
 * engine, sets up the adapter and filters, and begins to watch routes. The public calls work under
 * mu_, and the methods ending in Locked expect it to be held. A new default route outside the
 * tunnel schedules a recheck, which reconnects when the physical interface has changed. Timer
 * state has its own lock, timers_->mu, which may be taken while mu_ is held but not the other way
 * round. filters_ records which filter set is in place and decides how a rebuild passes from one
 * to the next.
 */
#include "service/tunnel/manager.h"

#include <thread>

#include "common/detached.h"
#include "common/format.h"
#include "common/log.h"

namespace orlix::tunnel {
namespace {

// Any other text, an empty one included, means tunnel mode.
bool IsProxy(const std::string& mode) { return mode == "proxy"; }

// The outbound tags the app gives the servers of one connect.
std::string CounterName(int index, const char* direction) {
  // Index 0 has no number: 0 gives "proxy" and 3 gives "proxy-3". Status sums over these names, so
  // they must match the tags in the engine's configuration.
  std::string tag = index == 0 ? "proxy" : Sprintf("proxy-%d", index);
  return "outbound>>>" + tag + ">>>traffic>>>" + direction;
}

}  // namespace

Manager::Manager(ManagerDeps deps, std::string engine_log_path) : deps_(deps), engine_log_(std::move(engine_log_path)) {
  status_.state = "off";
  status_.since = UnixMillis(deps_.clock.Now());
}

// Closing is set first, so a timer that fires from now on returns before it touches the manager. A
// recheck already running is waited for, without mu_ held, as it needs that lock to finish.
// Shutdown comes last, when no recheck can start the tunnel again.
Manager::~Manager() {
  {
    std::unique_lock lock(timers_->mu);
    timers_->closing = true;
    if (timers_->recheck) timers_->recheck->Stop();
    timers_->done.wait(lock, [&] { return timers_->running == 0; });
  }
  Shutdown();
}

void Manager::SetOnStuck(std::function<void()> on_stuck) {
  std::lock_guard lock(mu_);
  on_stuck_ = std::move(on_stuck);
}

void Manager::setStateLocked(std::string state, std::string error) {
  status_.state = std::move(state);
  status_.error = std::move(error);
  status_.since = UnixMillis(deps_.clock.Now());
  log::Printf("state -> %s %s", status_.state, status_.error);
}

// Holds mu_ for the whole rebuild, so other calls wait until it has succeeded or failed. A failure
// is not returned as an error but as a status with state "error".
ipc::Status Manager::Connect(const ipc::ConnectParams& params) {
  std::lock_guard lock(mu_);
  // The kill switch holds from the moment it is first in place until the
  // user lets go of it: a rebuild keeps the machine confined from before the
  // old tunnel goes until the new one's filters take over, and a rebuild that
  // fails leaves it confined.
  const bool hold = confinedLocked() && !IsProxy(params.mode) && params.kill_switch;
  stopLocked(hold);
  setStateLocked("connecting", "");
  status_.server = params.server;
  status_.mode = IsProxy(params.mode) ? "proxy" : "tun";
  if (auto started = startLocked(params); !started) {
    log::Printf("connect failed: %v", started.error());
    // Clears away whatever startLocked had already built, such as a running engine whose adapter
    // setup failed.
    stopLocked(hold);
    const std::string& why = started.error().Text();
    // Asked after the teardown, so the text tells whether the filters that remain still confine
    // the machine.
    setStateLocked("error", confinedLocked() ? Sprintf(kKillSwitchHoldsText, why) : why);
    // Nothing listens any more; an address left here would point the app's
    // system proxy at a closed port.
    status_.proxy_http.clear();
    status_.proxy_socks.clear();
    return status_;
  }
  // Stored after success alone; Resume and recheckNow reconnect with these parameters.
  kept_ = params;
  setStateLocked("on", "");
  status_.rx = status_.tx = status_.rx_rate = status_.tx_rate = 0;
  // The baseline for the rates: the first Status call measures from zero bytes at this moment.
  last_rx_ = last_tx_ = 0;
  last_time_ = deps_.clock.Now();
  if (IsProxy(params.mode)) {
    status_.proxy_http = Sprintf("127.0.0.1:%d", kProxyHttpPort);
    status_.proxy_socks = Sprintf("127.0.0.1:%d", kProxySocksPort);
  } else {
    status_.proxy_http.clear();
    status_.proxy_socks.clear();
  }
  return status_;
}

Result<void> Manager::startLocked(const ipc::ConnectParams& params) {
  const bool tun = !IsProxy(params.mode);
  auto existing = deps_.network.AdapterId();
  // An adapter still present from before must not be picked as the physical interface. A value of
  // 0 names no interface, so then nothing is excluded.
  InterfaceId exclude = existing ? *existing : InterfaceId{};

  xcfg::BuildOptions options;
  options.LogPath = engine_log_;
  if (tun) {
    // Looked up before the engine starts, because its configuration has to name the interface its
    // own connections leave through. Proxy mode skips this and leaves physical_ empty.
    auto physical = deps_.network.DefaultInterface(exclude);
    if (!physical) return Fail(physical.error());
    options.Interface = physical->name;
    physical_ = physical->name;
  }
  // Under the block the names cannot be looked up again where the block
  // stops DNS; they keep the addresses the tunnel being rebuilt had.
  if (filters_ == FilterSet::kBlock) options.Hosts = hosts_;
  auto pinned = deps_.network.PinServers(params.outbounds, options);
  if (!pinned) return Fail(pinned.error());
  // Kept for the next rebuild, which may have to work without DNS.
  hosts_ = options.Hosts;
  std::vector<net::IpAddr> servers;
  for (const std::string& text : options.ServerIPs)
    if (auto ip = net::IpAddr::Parse(text)) servers.push_back(*ip);
  if (filters_ == FilterSet::kBlock && servers != servers_) {
    // The block lets through the servers this tunnel will dial. Failing
    // that, the old block holds on: the engine's own sockets pass it anyway.
    if (auto blocked = deps_.filters.Block(servers); !blocked) log::Printf("WFP: %v", blocked.error());
  }
  // Replaced after the comparison above, which needs the old list. Later calls to Block use this
  // one.
  servers_ = std::move(servers);
  ipc::ConnectParams resolved = params;
  resolved.outbounds = std::move(*pinned);
  auto config = xcfg::Build(options, resolved);
  if (!config) return Fail(config.error());
  // From here on a failure leaves a running engine in instance_; Connect's stopLocked closes it.
  if (auto created = createEngineLocked(*config); !created) return created;
  if (!tun) return {};

  auto adapter = deps_.network.WaitForAdapter();
  if (!adapter) return Fail(adapter.error());
  // Stored before the setup is tried, so that a failed setup is still cleared by stopLocked.
  adapter_ = *adapter;
  if (auto configured = deps_.network.ConfigureAdapter(*adapter); !configured) {
    deps_.network.LogAdapterState(*adapter);
    return Fail(Errorf("adapter setup: %w", configured.error()));
  }
  auto enabled = enableFiltersLocked(*adapter, params.kill_switch);
  if (!enabled) {
    log::Printf("WFP: %v", enabled.error());
    // Without the kill switch the tunnel works on without filters; with it, a connection that does
    // not confine the machine counts as failed.
    if (params.kill_switch) return Fail(Errorf("kill switch: %w", enabled.error()));
  }
  // Last, so the watch is not set up for a tunnel that failed.
  startWatchLocked();
  return {};
}

// Puts the new tunnel's filters in place and records which set it was. The sets differ in the
// second argument of Enable: true without the kill switch, false with it. On failure filters_
// still names the set that was there before.
Result<void> Manager::enableFiltersLocked(InterfaceId adapter, bool kill_switch) {
  if (filters_ == FilterSet::kKillSwitch) {
    // The old tunnel's set stayed because the block could not take its
    // place; the new set comes by way of the block all the same.
    if (auto blocked = deps_.filters.Block(servers_); !blocked) return blocked;
    filters_ = FilterSet::kBlock;
  }
  const net::IpAddr dns[] = {*net::IpAddr::Parse(kTunDns)};
  if (auto enabled = deps_.filters.Enable(adapter, !kill_switch, dns); !enabled) return enabled;
  filters_ = kill_switch ? FilterSet::kKillSwitch : FilterSet::kDnsOnly;
  return {};
}

Result<void> Manager::createEngineLocked(const std::string& config) {
  auto created = deps_.engine.Create(config);
  if (!created) {
    const Error& e = created.error();
    if (FindKind(e) == TunnelEngine::kConfigKind) return Fail(Errorf("config: %w", e));
    // The adapter is still held and a handler is set: the handler goes to RunDetached instead of
    // being called here, where mu_ is held. Without a handler this falls through to the general
    // error.
    if (FindKind(e) == TunnelEngine::kAdapterHeldKind && on_stuck_) {
      log::Printf("TUN adapter still held: restarting the service");
      RunDetached(on_stuck_);
      return Fail(kAdapterHeldText);
    }
    return Fail(Errorf("core: %w", e));
  }
  if (auto started = (*created)->Start(); !started) {
    (void)(*created)->Close();
    if (FindKind(started.error()) == TunnelEngine::kDriverKind)
      return Fail(Errorf("TUN driver: %w (reinstall ORLIX.net)", started.error()));
    return Fail(Errorf("start: %w", started.error()));
  }
  instance_ = std::move(*created);
  return {};
}

// Tears down in an order that matters. The route watch and the pending recheck go first, so the
// teardown's own route changes do not trigger a reconnect. The filters come next: with `hold` the
// block is in place before the engine closes, so there is no moment without confinement. Then the
// engine is closed and the adapter cleared. It may be called with nothing running, as Connect does
// on first use, since each part is tested before it is touched.
void Manager::stopLocked(bool hold) {
  route_watch_.reset();
  {
    std::lock_guard lock(timers_->mu);
    if (timers_->recheck) timers_->recheck->Stop();
    timers_->recheck.reset();
  }
  if (hold && filters_ == FilterSet::kKillSwitch) {
    // Should the block fail, the kill switch's set stays: it confines too.
    if (auto blocked = deps_.filters.Block(servers_); blocked)
      filters_ = FilterSet::kBlock;
    else
      log::Printf("WFP: %v", blocked.error());
  } else if (!hold && filters_ != FilterSet::kOff) {
    deps_.filters.Disable();
    filters_ = FilterSet::kOff;
  }
  if (instance_) {
    if (auto closed = instance_->Close(); !closed) log::Printf("close: %v", closed.error());
    instance_.reset();
  }
  if (InterfaceId adapter = adapter_; adapter) deps_.network.ClearAdapter(adapter);
  physical_.clear();
}

ipc::Status Manager::Disconnect() {
  std::lock_guard lock(mu_);
  // Without kept parameters neither Resume nor a recheck will bring the tunnel back.
  kept_.reset();
  stopLocked(false);
  setStateLocked("off", "");
  status_.proxy_http.clear();
  status_.proxy_socks.clear();
  return status_;
}

// Leaves status_ and kept_ as they are; the engine, filters and adapter settings go.
void Manager::Shutdown() {
  std::lock_guard lock(mu_);
  stopLocked(false);
}

std::string Manager::PhysicalInterface() {
  std::lock_guard lock(mu_);
  return physical_;
}

ipc::Status Manager::Status() {
  std::lock_guard lock(mu_);
  // With no running engine there are no counters to read, so the last status is returned as it
  // stands.
  if (!instance_ || status_.state != "on") return status_;
  uint64_t rx = 0, tx = 0;
  for (int i = 0; i < 8; ++i) {
    // Covers the tags "proxy" to "proxy-7"; a counter that cannot be read adds 0.
    rx += instance_->Counter(CounterName(i, "downlink")).value_or(0);
    tx += instance_->Counter(CounterName(i, "uplink")).value_or(0);
  }
  SysTime now = deps_.clock.Now();
  double elapsed = std::chrono::duration<double>(now - last_time_).count();
  // Calls that come too close together keep the previous rates and baseline, so the next rate
  // spans the longer time. Going from 1000 to 5000 bytes in 2 s gives 2000 per second. A total
  // below the last one gives 0, as the unsigned difference would wrap around.
  if (elapsed >= std::chrono::duration<double>(kMinRateInterval).count()) {
    status_.rx_rate = rx >= last_rx_ ? static_cast<uint64_t>(static_cast<double>(rx - last_rx_) / elapsed) : 0;
    status_.tx_rate = tx >= last_tx_ ? static_cast<uint64_t>(static_cast<double>(tx - last_tx_) / elapsed) : 0;
    last_rx_ = rx;
    last_tx_ = tx;
    last_time_ = now;
  }
  status_.rx = rx;
  status_.tx = tx;
  return status_;
}

void Manager::Resume() {
  std::optional<ipc::ConnectParams> kept;
  {
    std::lock_guard lock(mu_);
    // Copied in a scope that ends before the sleep and before Connect, which takes mu_ itself.
    kept = kept_;
  }
  if (!kept) return;
  log::Printf("resume from sleep, reconnecting");
  deps_.clock.Sleep(kResumeDelay);
  Connect(*kept);
}

void Manager::startWatchLocked() {
  auto watch = deps_.network.NotifyRouteChange([this](const RouteEvent& change) { onRouteChange(change); });
  // The tunnel stays up without a watch; it then does not follow a change of network by itself.
  if (!watch) {
    log::Printf("route watch: %v", watch.error());
    return;
  }
  route_watch_ = std::move(*watch);
}

void Manager::onRouteChange(const RouteEvent& change) {
  // Withdrawn routes, routes other than default ones and the tunnel's own are ignored. The
  // adapter's id is read atomically because this handler must not wait for mu_, which stopLocked
  // holds while it drops the watch.
  if (!change.present || change.prefix_length != 0 || change.interface_id == adapter_.load()) return;
  scheduleRecheck(kRecheckDelay);
}

void Manager::scheduleRecheck(std::chrono::nanoseconds delay) {
  std::lock_guard lock(timers_->mu);
  if (timers_->closing) return;
  // A new event replaces the waiting timer, so a burst of route changes leads to one recheck,
  // counted from the last of them.
  if (timers_->recheck) timers_->recheck->Stop();
  // The callback holds its own copy of timers_, so it can look at `closing` even if the manager is
  // already gone.
  timers_->recheck = deps_.clock.After(delay, [this, timers = timers_] {
    {
      std::lock_guard lock(timers->mu);
      if (timers->closing) return;
      // Counted under the same lock as the test of `closing`, so the destructor either stops this
      // run or waits for it.
      ++timers->running;
    }
    // Runs with timers->mu released, because a reconnect passes through stopLocked, which takes
    // that lock.
    recheckNow();
    std::lock_guard lock(timers->mu);
    --timers->running;
    timers->done.notify_all();
  });
}

void Manager::recheckNow() {
  std::optional<ipc::ConnectParams> kept;
  std::string bound;
  InterfaceId adapter;
  {
    std::lock_guard lock(mu_);
    kept = kept_;
    bound = physical_;
    adapter = adapter_;
  }
  if (!kept || IsProxy(kept->mode)) return;
  // Asked without mu_, so the lookup does not hold up other calls.
  auto now = deps_.network.DefaultInterface(adapter);
  // With no default route there is nothing to move to, and the next one to appear schedules
  // another recheck. An unchanged name means the engine is still bound to the right interface.
  if (!now || now->name == bound) return;
  log::Printf("network changed %s -> %s, reconnecting", bound, now->name);
  Connect(*kept);
}

}  // namespace orlix::tunnel
