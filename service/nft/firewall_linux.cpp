#include <nftables/libnftables.h>

#include "common/format.h"
#include "common/strings.h"
#include "service/nft/firewall.h"
#include "service/nft/ruleset.h"

namespace orlix::nft {

struct Firewall::Impl {
  nft_ctx* ctx = nft_ctx_new(NFT_CTX_DEFAULT);
  bool applied = false;
  ~Impl() {
    if (ctx == nullptr) return;
    // Closing the context closes its socket, which is what removes the
    // owned table; the explicit delete only makes it immediate.
    if (applied) nft_run_cmd_from_buffer(ctx, (std::string("delete table inet ") + kTableName + "\n").c_str());
    nft_ctx_free(ctx);
  }
};

Firewall::Firewall(uint32_t service_mark) : service_mark_(service_mark) {}
Firewall::~Firewall() { DisableFirewall(); }

bool Firewall::Enabled() const { return impl_ != nullptr; }

Result<void> Firewall::EnableFirewall(const std::string& tun_interface, bool unrestricted,
                                      std::span<const tunnel::IpAddr> dns) {
  if (impl_) return Fail("The firewall has already been enabled");
  auto impl = std::make_unique<Impl>();
  if (impl->ctx == nullptr) return Fail("kill switch: nftables context could not be created");
  nft_ctx_buffer_error(impl->ctx);
  std::string script = BuildRuleset({tun_interface, unrestricted, dns, service_mark_});
  if (nft_run_cmd_from_buffer(impl->ctx, script.c_str()) != 0) {
    std::string why(TrimSpace(nft_ctx_get_error_buffer(impl->ctx)));
    if (auto nl = why.find('\n'); nl != std::string::npos) why.resize(nl);
    return Fail(Sprintf("nftables: %s", why.empty() ? "ruleset rejected" : why));
  }
  impl->applied = true;
  impl_ = std::move(impl);
  return {};
}

void Firewall::DisableFirewall() { impl_.reset(); }

}  // namespace orlix::nft
