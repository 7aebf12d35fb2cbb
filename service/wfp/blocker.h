#pragma once
// The kill-switch filter set: permit and block filters in one dynamic WFP
// session that confine traffic to the TUN adapter and DNS to the listed
// resolvers. Because the session is dynamic, its objects vanish when the
// engine handle closes or the process ends, so a crash never cuts the
// machine off.
//
// While a tunnel is rebuilt the set gives way to a transitional block in the
// same session, and the new tunnel's set takes the block's place: each change
// adds the new filters before it deletes the old ones, in one transaction, so
// the machine is never without one of them.
//
// Not thread-safe: the tunnel manager calls every operation under its lock.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "common/error.h"
#include "common/net/ip.h"
#include "service/wfp/api.h"
#include "service/wfp/identity.h"
#include "service/wfp/rules.h"

namespace orlix::wfp {

class Firewall {
 public:
  Firewall(Api& api, Identity& identity) : api_(api), identity_(identity) {}
  ~Firewall() { DisableFirewall(); }
  Firewall(const Firewall&) = delete;
  Firewall& operator=(const Firewall&) = delete;

  // Installs the whole set in one transaction, or nothing; in place of the
  // transitional block when that holds. With `unrestricted` only the service
  // permits and the DNS filters go in, so DNS stays confined to `dns` even
  // without the kill switch.
  Result<void> EnableFirewall(uint64_t tunLuid, bool unrestricted, std::span<const net::IpAddr> dns);
  // Blocks everything but the service's own traffic, loopback, DHCP,
  // neighbour discovery and traffic with `servers`, in place of whatever is
  // installed (the block itself included). On failure what was installed
  // stays.
  Result<void> BlockFirewall(std::span<const net::IpAddr> servers);
  // Closes the session, which removes every object of the set. Harmless when off.
  void DisableFirewall();
  bool Enabled() const { return session_ != 0; }
  bool Blocking() const { return session_ != 0 && blocking_; }

 private:
  using Build = std::function<Result<void>(const RuleContext&)>;

  Result<void> install(const Build& build, bool blocking);
  Result<EngineHandle> createWfpSession();
  Result<void> runTransaction(EngineHandle engine, const std::function<Result<void>()>& work);
  Result<void> buildSet(const RuleContext& ctx, uint64_t tunLuid, bool unrestricted,
                        std::span<const net::IpAddr> dns);
  Result<void> buildBlock(const RuleContext& ctx, std::span<const net::IpAddr> servers);

  Api& api_;
  Identity& identity_;
  EngineHandle session_ = 0;  // 0 while the firewall is off
  BaseObjects base_;          // the session's provider and sublayer
  std::vector<uint64_t> installed_;  // the filters of the installed set
  bool blocking_ = false;            // the installed set is the transitional block
};

}  // namespace orlix::wfp
