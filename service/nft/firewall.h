#pragma once
// The kill switch on Linux: the nftables ruleset installed and removed as a
// whole. While it is on, the table lives as long as this object's netlink
// socket, so a service that dies leaves nothing behind.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/error.h"
#include "service/tunnel/ip.h"

namespace orlix::nft {

class Firewall {
 public:
  explicit Firewall(uint32_t service_mark);
  ~Firewall();
  Firewall(const Firewall&) = delete;
  Firewall& operator=(const Firewall&) = delete;

  // Installs the ruleset in one transaction, or nothing.
  Result<void> EnableFirewall(const std::string& tun_interface, bool unrestricted,
                              std::span<const tunnel::IpAddr> dns);
  // Removes the table. Harmless when off.
  void DisableFirewall();
  bool Enabled() const;

 private:
  struct Impl;
  uint32_t service_mark_;
  std::unique_ptr<Impl> impl_;  // null while off
};

}  // namespace orlix::nft
