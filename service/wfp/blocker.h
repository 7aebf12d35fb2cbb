#pragma once
// The kill-switch filter set: permit and block filters in one dynamic WFP
// session that confine traffic to the TUN adapter and DNS to the listed
// resolvers. Because the session is dynamic, its objects vanish when the
// engine handle closes or the process ends, so a crash never cuts the
// machine off.
//
// Not thread-safe: the tunnel manager calls both operations under its lock.

#include <cstdint>
#include <span>

#include "common/error.h"
#include "service/tunnel/ip.h"
#include "service/wfp/api.h"
#include "service/wfp/identity.h"

namespace orlix::wfp {

class Firewall {
 public:
  Firewall(Api& api, Identity& identity) : api_(api), identity_(identity) {}
  ~Firewall() { DisableFirewall(); }
  Firewall(const Firewall&) = delete;
  Firewall& operator=(const Firewall&) = delete;

  // Installs the whole set in one transaction, or nothing. With
  // `unrestricted` only the service permits and the DNS filters go in, so DNS
  // stays confined to `dns` even without the kill switch.
  Result<void> EnableFirewall(uint64_t tunLuid, bool unrestricted, std::span<const tunnel::IpAddr> dns);
  // Closes the session, which removes every object of the set. Harmless when off.
  void DisableFirewall();
  bool Enabled() const { return session_ != 0; }

 private:
  Result<EngineHandle> createWfpSession();
  Result<void> build(EngineHandle engine, uint64_t tunLuid, bool unrestricted, std::span<const tunnel::IpAddr> dns);
  Result<void> runTransaction(EngineHandle engine, uint64_t tunLuid, bool unrestricted,
                              std::span<const tunnel::IpAddr> dns);

  Api& api_;
  Identity& identity_;
  EngineHandle session_ = 0;  // 0 while the firewall is off
};

}  // namespace orlix::wfp
