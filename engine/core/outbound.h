#pragma once
// What every outbound offers the router: streams and packet flows to a
// destination. freedom, blackhole and dns live in engine/outbound; the server
// protocols (vless, vmess, trojan, shadowsocks, socks, http) in
// engine/protocols, over the transports of engine/transport.
//
// engine/protocols/protocols.h provides, in namespace orlix::engine::protocols:
//
//   // Parsed "settings" and "streamSettings" of one server outbound.
//   struct ServerConfig;
//
//   // True for the protocols this folder serves ("vless", "vmess", ...).
//   bool IsServerProtocol(std::string_view protocol);
//
//   // Validates a whole outbound object whose "protocol" is a server protocol.
//   // `where` is its location ("outbounds[2]"); errors carry the full path:
//   // "outbounds[2].settings.vnext: expected a list".
//   Result<std::shared_ptr<const ServerConfig>> ParseServer(const json::Value& outbound,
//                                                          std::string_view where);
//
//   // Creates the outbound from a parsed configuration. `dialer` carries the
//   // outbound's "sockopt" (interface binding) and the connect time-out.
//   Result<std::unique_ptr<Outbound>> CreateServer(const ServerConfig& config, std::string tag,
//                                                  const Dialer& dialer);
//
// The configuration parser calls ParseServer and keeps the result; Create of
// the instance calls CreateServer.
//
// Threads: one Outbound object serves connections on several single-threaded
// io_contexts at once, so DialStream/DialPacket must not touch shared mutable
// state without a lock. The returned Stream/PacketConn belongs to the calling
// coroutine's executor and is used from it only.

#include <memory>
#include <string>

#include "engine/core/address.h"
#include "engine/core/asio.h"
#include "engine/core/dialer.h"
#include "engine/core/stream.h"

namespace orlix::engine {

class Outbound {
 public:
  explicit Outbound(std::string tag) : tag_(std::move(tag)) {}
  virtual ~Outbound() = default;

  const std::string& Tag() const { return tag_; }

  // A stream to `destination` (network kTcp), after any handshake the
  // protocol needs; the first Write may be sent together with the request.
  // Throws boost::system::system_error (or std::runtime_error for protocol
  // violations) when the outbound cannot reach it.
  virtual awaitable<std::unique_ptr<Stream>> DialStream(const Destination& destination) = 0;

  // A packet flow whose first datagram goes to `destination` (network kUdp).
  virtual awaitable<std::unique_ptr<PacketConn>> DialPacket(const Destination& destination) = 0;

 private:
  std::string tag_;
};

}  // namespace orlix::engine
