/*
 * Turns the DNS server texts into addresses before the firewall is called, so one bad text fails
 * the whole call with no filter changed.
 */
#include "service/tunnel/tunnel_filters.h"

#include "common/format.h"

namespace orlix::tunnel {

Result<void> WfpFilters::Enable(uint64_t tun_luid, bool unrestricted, const std::vector<std::string>& dns) {
  std::vector<IpAddr> servers;
  for (const auto& text : dns) {
    auto ip = IpAddr::Parse(text);
    if (!ip) return Fail(Errorf("bad DNS server address %q", text));
    servers.push_back(*ip);
  }
  return firewall_.EnableFirewall(tun_luid, unrestricted, servers);
}

}  // namespace orlix::tunnel
