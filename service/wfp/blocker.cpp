/*
 * Swaps one whole set of filters for another inside a single engine session. Both public entry
 * points wrap a set builder in a lambda and hand it to install, which opens a session and
 * registers the provider and sublayer when none is held, reuses the held one otherwise, and runs
 * the builder in a transaction. The session, its base objects, the filter ids and the blocking
 * flag are updated only after the commit succeeds, so after a failure they still describe what the
 * engine holds.
 */
#include "service/wfp/blocker.h"

#include "service/wfp/helpers.h"

namespace orlix::wfp {

Result<void> Firewall::EnableFirewall(uint64_t tunLuid, bool unrestricted, std::span<const net::IpAddr> dns) {
  // Only the transitional block may be replaced here; a full set on top of a full set is refused
  // before the engine is called.
  if (session_ != 0 && !blocking_) return Fail("The firewall has already been enabled");
  return install([&](const RuleContext& ctx) { return buildSet(ctx, tunLuid, unrestricted, dns); }, false);
}

Result<void> Firewall::BlockFirewall(std::span<const net::IpAddr> servers) {
  return install([&](const RuleContext& ctx) { return buildBlock(ctx, servers); }, true);
}

void Firewall::DisableFirewall() {
  if (session_ == 0) return;
  (void)api_.EngineClose(session_);
  session_ = 0;
  installed_.clear();
  blocking_ = false;
}

Result<void> Firewall::install(const Build& build, bool blocking) {
  std::vector<uint64_t> added;
  if (session_ == 0) {
    auto engine = createWfpSession();
    if (!engine) return Fail(engine.error());
    BaseObjects base;
    auto r = runTransaction(*engine, [&]() -> Result<void> {
      auto registered = registerBaseObjects(api_, *engine);
      if (!registered) return Fail(registered.error());
      base = *registered;
      return build(RuleContext{api_, *engine, base, &added});
    });
    if (!r) {
      (void)api_.EngineClose(*engine);
      return r;
    }
    // The handle is kept only now, after the commit; the failure path above has closed it, and
    // storing it earlier would make Enabled() report a dead session.
    session_ = *engine;
    base_ = base;
  } else {
    // The new filters go in before the old ones go out, in one transaction.
    auto r = runTransaction(session_, [&]() -> Result<void> {
      if (auto built = build(RuleContext{api_, session_, base_, &added}); !built) return built;
      for (uint64_t id : installed_)
        if (auto deleted = api_.FilterDeleteById(session_, id); !deleted) return Fail(WrapErr(deleted.error()));
      return {};
    });
    if (!r) return r;
  }
  installed_ = std::move(added);
  blocking_ = blocking;
  return {};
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

Result<void> Firewall::runTransaction(EngineHandle engine, const std::function<Result<void>()>& work) {
  if (auto r = api_.TransactionBegin(engine); !r) return Fail(WrapErr(r.error()));
  if (auto r = work(); !r) {
    (void)api_.TransactionAbort(engine);
    return r;
  }
  if (auto r = api_.TransactionCommit(engine); !r) {
    (void)api_.TransactionAbort(engine);
    return Fail(WrapErr(r.error()));
  }
  return {};
}

Result<void> Firewall::buildSet(const RuleContext& ctx, uint64_t tunLuid, bool unrestricted,
                                std::span<const net::IpAddr> dns) {
  if (auto r = permitWireGuardService(ctx, identity_, 15); !r) return r;
  // An empty list adds no DNS filters at all, whereas a list holding only invalid addresses still
  // blocks DNS.
  if (!dns.empty()) {
    if (auto r = blockDNS(ctx, dns, 15, 14); !r) return r;
  }
  if (unrestricted) return {};
  if (auto r = permitLoopback(ctx, 13); !r) return r;
  if (auto r = permitTunInterface(ctx, tunLuid, 12); !r) return r;
  if (auto r = permitDHCPIPv4(ctx, 12); !r) return r;
  if (auto r = permitDHCPIPv6(ctx, 12); !r) return r;
  if (auto r = permitNdp(ctx, 12); !r) return r;
  // Weight 0 ranks the catch-all below the permits at 12 to 15, so it decides only what none of
  // them matched.
  return blockAll(ctx, 0);
}

Result<void> Firewall::buildBlock(const RuleContext& ctx, std::span<const net::IpAddr> servers) {
  if (auto r = permitWireGuardService(ctx, identity_, 15); !r) return r;
  if (auto r = permitLoopback(ctx, 13); !r) return r;
  if (auto r = permitServers(ctx, servers, 12); !r) return r;
  if (auto r = permitDHCPIPv4(ctx, 12); !r) return r;
  if (auto r = permitDHCPIPv6(ctx, 12); !r) return r;
  if (auto r = permitNdp(ctx, 12); !r) return r;
  return blockAll(ctx, 0);
}

}  // namespace orlix::wfp
