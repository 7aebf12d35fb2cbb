/*
 * Gives the protocols a common base that owns configuration, dialer and transport for as long as
 * the outbound lives. Derived classes read them through the protected accessors and call
 * ConnectServer for a byte stream, on which they then speak their own protocol. The factories
 * share the signature of OutboundFactory, so callers can pick one through a plain function
 * pointer.
 */
#pragma once
// What all server outbounds share: their configuration, the dialer with the
// outbound's "sockopt", and the transport to the server. Each protocol file
// provides one factory.

#include <memory>
#include <string>

#include "engine/core/outbound.h"
#include "engine/protocols/server_config.h"
#include "engine/transport/transport.h"

namespace orlix::engine::protocols {

class ServerOutbound : public Outbound {
 public:
  ServerOutbound(std::string tag, ServerConfig config, Dialer dialer, transport::Transport transport)
      : Outbound(std::move(tag)), config_(std::move(config)), dialer_(std::move(dialer)), transport_(std::move(transport)) {}

 protected:
  const ServerConfig& Config() const { return config_; }
  const Dialer& DialerOf() const { return dialer_; }
  // Connects to the configured server, not to the traffic's destination, which this call never
  // sees. The derived class has to tell the server about that itself.
  awaitable<std::unique_ptr<Stream>> ConnectServer() const {
    return transport_.Connect(dialer_, config_.address, config_.port);
  }

 private:
  ServerConfig config_;
  Dialer dialer_;
  transport::Transport transport_;
};

using OutboundFactory = std::unique_ptr<Outbound> (*)(std::string tag, ServerConfig config, Dialer dialer,
                                                     transport::Transport transport);
std::unique_ptr<Outbound> NewVlessOutbound(std::string, ServerConfig, Dialer, transport::Transport);
std::unique_ptr<Outbound> NewVmessOutbound(std::string, ServerConfig, Dialer, transport::Transport);
std::unique_ptr<Outbound> NewTrojanOutbound(std::string, ServerConfig, Dialer, transport::Transport);
std::unique_ptr<Outbound> NewShadowsocksOutbound(std::string, ServerConfig, Dialer, transport::Transport);
std::unique_ptr<Outbound> NewSocksOutbound(std::string, ServerConfig, Dialer, transport::Transport);
std::unique_ptr<Outbound> NewHttpOutbound(std::string, ServerConfig, Dialer, transport::Transport);

}  // namespace orlix::engine::protocols
