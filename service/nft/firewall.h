#pragma once
// The kill switch on Linux: the nftables ruleset installed and removed as a
// whole. While it is on, the table lives as long as this object's netlink
// socket, so a service that dies leaves nothing behind. While a tunnel is
// rebuilt the ruleset gives way to a transitional block in the same table,
// and the new tunnel's ruleset takes the block's place, each change in one
// transaction.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/error.h"
#include "common/net/ip.h"

namespace orlix::nft {

class Firewall {
 public:
  explicit Firewall(uint32_t service_mark);
  ~Firewall();
  Firewall(const Firewall&) = delete;
  Firewall& operator=(const Firewall&) = delete;

  // Installs the ruleset in one transaction, or nothing; in place of the
  // transitional block when that holds.
  Result<void> EnableFirewall(const std::string& tun_interface, bool unrestricted,
                              std::span<const net::IpAddr> dns);
  // Blocks everything but the service's own traffic, loopback, DHCP,
  // neighbour discovery and traffic with `servers`, in place of whatever is
  // installed. On failure what was installed stays.
  Result<void> BlockFirewall(std::span<const net::IpAddr> servers);
  // Removes the table. Harmless when off.
  void DisableFirewall();
  bool Enabled() const;
  bool Blocking() const;

 private:
  struct Impl;
  Result<void> install(const std::string& script, bool blocking);

  uint32_t service_mark_;
  std::unique_ptr<Impl> impl_;  // null while off
  bool blocking_ = false;
};

}  // namespace orlix::nft
