#include "service/wfp/blocker.h"

#include "service/wfp/helpers.h"
#include "service/wfp/rules.h"

namespace orlix::wfp {

Result<void> Firewall::EnableFirewall(uint64_t tunLuid, bool unrestricted, std::span<const tunnel::IpAddr> dns) {
  if (session_ != 0) return Fail("The firewall has already been enabled");
  auto engine = createWfpSession();
  if (!engine) return Fail(engine.error());
  if (auto r = runTransaction(*engine, tunLuid, unrestricted, dns); !r) {
    (void)api_.EngineClose(*engine);
    return r;
  }
  session_ = *engine;
  return {};
}

void Firewall::DisableFirewall() {
  if (session_ == 0) return;
  (void)api_.EngineClose(session_);
  session_ = 0;
}

Result<EngineHandle> Firewall::createWfpSession() {
  Session s;
  s.display = {"ORLIX.net", "ORLIX.net dynamic session"};
  s.flags = kSessionFlagDynamic;
  s.txn_wait_timeout_ms = 0xFFFFFFFF;  // INFINITE: wait for the engine's transaction lock
  auto engine = api_.EngineOpen(s);
  if (!engine) return Fail(WrapErr(engine.error()));
  return engine;
}

Result<void> Firewall::runTransaction(EngineHandle engine, uint64_t tunLuid, bool unrestricted,
                                      std::span<const tunnel::IpAddr> dns) {
  if (auto r = api_.TransactionBegin(engine); !r) return Fail(WrapErr(r.error()));
  if (auto r = build(engine, tunLuid, unrestricted, dns); !r) {
    (void)api_.TransactionAbort(engine);
    return r;
  }
  if (auto r = api_.TransactionCommit(engine); !r) {
    (void)api_.TransactionAbort(engine);
    return Fail(WrapErr(r.error()));
  }
  return {};
}

Result<void> Firewall::build(EngineHandle engine, uint64_t tunLuid, bool unrestricted,
                             std::span<const tunnel::IpAddr> dns) {
  auto base = registerBaseObjects(api_, engine);
  if (!base) return Fail(base.error());
  RuleContext ctx{api_, engine, *base};
  if (auto r = permitWireGuardService(ctx, identity_, 15); !r) return r;
  if (!dns.empty()) {
    if (auto r = blockDNS(ctx, dns, 15, 14); !r) return r;
  }
  if (unrestricted) return {};
  if (auto r = permitLoopback(ctx, 13); !r) return r;
  if (auto r = permitTunInterface(ctx, tunLuid, 12); !r) return r;
  if (auto r = permitDHCPIPv4(ctx, 12); !r) return r;
  if (auto r = permitDHCPIPv6(ctx, 12); !r) return r;
  if (auto r = permitNdp(ctx, 12); !r) return r;
  return blockAll(ctx, 0);
}

}  // namespace orlix::wfp
