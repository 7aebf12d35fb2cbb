#pragma once
// The kill-switch filter set behind the manager's Filters seam.

#include "service/tunnel/tunnel_network.h"
#include "service/wfp/blocker.h"

namespace orlix::tunnel {

class WfpFilters final : public Filters {
 public:
  explicit WfpFilters(wfp::Firewall& firewall) : firewall_(firewall) {}
  // The filtering platform knows an interface by its LUID, the id's value on Windows.
  Result<void> Enable(InterfaceId adapter, bool unrestricted, std::span<const net::IpAddr> dns) override {
    return firewall_.EnableFirewall(adapter.value, unrestricted, dns);
  }
  Result<void> Block(std::span<const net::IpAddr> servers) override { return firewall_.BlockFirewall(servers); }
  void Disable() override { firewall_.DisableFirewall(); }

 private:
  wfp::Firewall& firewall_;
};

}  // namespace orlix::tunnel
