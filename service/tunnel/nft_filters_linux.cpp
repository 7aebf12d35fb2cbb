/*
 * Lets the tunnel manager drive the nftables firewall through the Filters interface. Enable turns
 * the adapter's id into an interface name before handing over, while Block and Disable forward as
 * they are to the same firewall object, built once with the packet mark.
 */
#include "service/tunnel/nft_filters_linux.h"

#include <net/if.h>

#include <cerrno>
#include <cstring>

#include "common/format.h"
#include "service/nft/firewall.h"

namespace orlix::tunnel {
namespace {

class NftFilters final : public Filters {
 public:
  explicit NftFilters(uint32_t mark) : firewall_(mark) {}

  // nftables matches the adapter by name; its id is its index on Linux.
  Result<void> Enable(InterfaceId adapter, bool unrestricted, std::span<const net::IpAddr> dns) override {
    char name[IF_NAMESIZE] = {};
    // An adapter that has no name at this moment fails here, before the firewall is touched.
    if (::if_indextoname(static_cast<unsigned>(adapter.value), name) == nullptr)
      return Fail(Error(Sprintf("TUN interface %d: %s", adapter.value, std::strerror(errno)), errno));
    return firewall_.EnableFirewall(name, unrestricted, dns);
  }
  Result<void> Block(std::span<const net::IpAddr> servers) override { return firewall_.BlockFirewall(servers); }
  void Disable() override { firewall_.DisableFirewall(); }

 private:
  nft::Firewall firewall_;
};

}  // namespace

std::unique_ptr<Filters> NewNftFilters(uint32_t service_mark) {
  return std::make_unique<NftFilters>(service_mark);
}

}  // namespace orlix::tunnel
