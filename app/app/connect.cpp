// The tunnel and the other service calls, and the system proxy that goes
// with a proxy-mode tunnel.
#include "app/app/core.h"

namespace orlix::app {
namespace {

// Connect reports an unknown id with this; Ping leaves such ids out instead.
Error UnknownServer() { return Error("Сервер не найден, обновите список"); }

}  // namespace

// connectMu is held for the whole call, so connects and disconnects run one at a time and the
// proxy change belongs to the tunnel just started.
Result<ipc::Status> App::Core::Connect(const std::string& id, const ConnectOpts& opts) {
  std::lock_guard connecting(connectMu);
  ipc::ConnectParams params;
  {
    // Held only while the server's data is copied into params, so the service call below runs
    // without mu.
    std::lock_guard lock(mu);
    auto it = servers.find(id);
    if (it == servers.end()) return Fail(UnknownServer());
    params.outbounds = {it->second.hs.outboundConfig};
    params.server = it->second.displayName;
  }
  params.mode = opts.mode;
  params.kill_switch = opts.killSwitch;
  params.ru_direct = opts.ruDirect;
  params.ad_block = opts.adBlock;
  params.split = ipc::Split{opts.splitMode, opts.splitApps};

  ipc::Status st;
  if (auto r = svc->Call("connect", params, st); !r) return Fail(r.error());
  if (st.state == "on" && opts.mode == "proxy") {
    std::lock_guard lock(proxyMu);
    // Quitting everything: the proxy would outlive the app that clears it.
    if (closeMode.load() != 2) {
      const std::string address = proxyAddress();
      // proxyOn takes the address only if the setting succeeded. A failure is logged, and the
      // tunnel is still reported as on.
      if (auto set = system::setSystemProxy(true, address); set) proxyOn = address;
      else system::appLog("system proxy: %v", set.error());
    }
  } else {
    // Reached for a state other than "on" as well as for a mode other than "proxy", so moving from
    // a proxy tunnel to another mode ends the proxy too.
    disableProxy();
  }
  return st;
}

ipc::Status App::Core::Disconnect() {
  std::lock_guard connecting(connectMu);
  // Before the service stops the tunnel, so that the system is not left pointing at a local proxy
  // that has gone.
  disableProxy();
  ipc::Status st;
  // There is no Result to fail with: the error travels inside a status whose state is "off".
  if (auto r = svc->CallNoParams("disconnect", st); !r) {
    ipc::Status off;
    off.state = "off";
    off.error = r.error().Text();
    return off;
  }
  return st;
}

ipc::Status App::Core::Status() {
  ipc::Status st;
  // Unlike in Disconnect, a failed call gives the state "error", since nothing is known of the
  // tunnel.
  if (auto r = svc->CallNoParams("status", st); !r) {
    ipc::Status failed;
    failed.state = "error";
    failed.error = r.error().Text();
    return failed;
  }
  return st;
}

Result<ipc::PingResult> App::Core::Ping(const std::vector<std::string>& ids) {
  ipc::PingParams params;
  {
    std::lock_guard lock(mu);
    for (const auto& id : ids) {
      auto it = servers.find(id);
      // An id that is no longer in the list is skipped, and a repeated one fills the same entry
      // again.
      if (it != servers.end()) params.servers[id] = {it->second.hs.outboundConfig};
    }
  }
  ipc::PingResult result;
  if (auto r = svcPing->Call("ping", params, result); !r) return Fail(r.error());
  return result;
}

Result<ipc::BypassStatus> App::Core::Bypass(std::optional<bool> discord, std::optional<bool> tgOn) {
  ipc::BypassStatus st;
  if (auto r = svc->Call("bypass", ipc::BypassParams{discord, tgOn}, st); !r) return Fail(r.error());
  return st;
}

Result<void> App::Core::RestartService() { return svc->Call("service.restart"); }

Result<ipc::UpdateState> App::Core::UpdateAuto(bool on) {
  ipc::UpdateState st;
  if (auto r = svcPing->Call("update.auto", ipc::UpdateAuto{on}, st); !r) return Fail(r.error());
  return st;
}

// Serves the three operations without parameters: update.check, update.install and update.state.
Result<ipc::UpdateState> App::Core::UpdateCall(const char* method) {
  ipc::UpdateState st;
  if (auto r = svcPing->CallNoParams(method, st); !r) return Fail(r.error());
  return st;
}

}  // namespace orlix::app
