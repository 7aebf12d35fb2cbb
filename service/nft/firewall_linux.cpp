#include <nftables/libnftables.h>

#include "common/format.h"
#include "common/strings.h"
#include "service/nft/firewall.h"
#include "service/nft/ruleset.h"

namespace orlix::nft {

// The context's netlink socket owns the table: every change goes through it.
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

  // One script is one transaction: all of it or nothing.
  Result<void> Run(const std::string& script) {
    if (nft_run_cmd_from_buffer(ctx, script.c_str()) == 0) return {};
    std::string why(TrimSpace(nft_ctx_get_error_buffer(ctx)));
    if (auto nl = why.find('\n'); nl != std::string::npos) why.resize(nl);
    return Fail(Sprintf("nftables: %s", why.empty() ? "ruleset rejected" : why));
  }
};

Firewall::Firewall(uint32_t service_mark) : service_mark_(service_mark) {}
Firewall::~Firewall() { DisableFirewall(); }

bool Firewall::Enabled() const { return impl_ != nullptr; }
bool Firewall::Blocking() const { return impl_ != nullptr && blocking_; }

Result<void> Firewall::EnableFirewall(const std::string& tun_interface, bool unrestricted,
                                      std::span<const net::IpAddr> dns) {
  if (impl_ && !blocking_) return Fail("The firewall has already been enabled");
  return install(BuildRuleset({tun_interface, unrestricted, dns, service_mark_}), false);
}

Result<void> Firewall::BlockFirewall(std::span<const net::IpAddr> servers) {
  return install(BuildBlock({servers, service_mark_}), true);
}

Result<void> Firewall::install(const std::string& script, bool blocking) {
  if (impl_) {
    if (auto r = impl_->Run(Refilling(script)); !r) return r;
    blocking_ = blocking;
    return {};
  }
  auto impl = std::make_unique<Impl>();
  if (impl->ctx == nullptr) return Fail("kill switch: nftables context could not be created");
  nft_ctx_buffer_error(impl->ctx);
  if (auto r = impl->Run(script); !r) return r;
  impl->applied = true;
  impl_ = std::move(impl);
  blocking_ = blocking;
  return {};
}

void Firewall::DisableFirewall() {
  impl_.reset();
  blocking_ = false;
}

}  // namespace orlix::nft
