/*
 * Turns a server's config into an outbound. The transport is built first, and a failure there
 * returns before any protocol is chosen; then the factory for the protocol gets the tag, config,
 * dialer and ownership of the transport.
 */
#include "engine/protocols/protocols.h"
#include "engine/protocols/server_outbound.h"

namespace orlix::engine::protocols {

Result<std::unique_ptr<Outbound>> CreateServer(const ServerConfig& config, std::string tag, const Dialer& dialer,
                                               const net::SystemRoots* roots) {
  auto transport = transport::Transport::New(config.stream, roots);
  // The tag in the message shows which outbound's stream settings failed.
  if (!transport) return Fail(transport.error().Prefixed("outbound " + tag + ": "));
  OutboundFactory make = nullptr;
  switch (config.protocol) {
    case Protocol::kVless: make = NewVlessOutbound; break;
    case Protocol::kVmess: make = NewVmessOutbound; break;
    case Protocol::kTrojan: make = NewTrojanOutbound; break;
    case Protocol::kShadowsocks: make = NewShadowsocksOutbound; break;
    case Protocol::kSocks: make = NewSocksOutbound; break;
    case Protocol::kHttp: make = NewHttpOutbound; break;
  }
  return make(std::move(tag), config, dialer, std::move(*transport));
}

}  // namespace orlix::engine::protocols
