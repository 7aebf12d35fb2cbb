#pragma once
// Opens the engine's outgoing sockets: TCP connections and UDP sockets, bound
// to a named network interface when the outbound's "sockopt" asks for one
// ("interface"), so traffic leaves through the physical adapter even while a
// default route points into the tunnel.

#include <chrono>
#include <string>
#include <vector>

#include "engine/core/address.h"
#include "engine/core/asio.h"

namespace orlix::engine {

class Dialer {
 public:
  static constexpr std::chrono::seconds kDefaultConnectTimeout{10};

  Dialer() = default;
  explicit Dialer(std::string interface_name, std::chrono::milliseconds connect_timeout = kDefaultConnectTimeout)
      : interface_(std::move(interface_name)), connect_timeout_(connect_timeout) {}

  const std::string& Interface() const { return interface_; }
  std::chrono::milliseconds ConnectTimeout() const { return connect_timeout_; }

  // Connects to host:port on the calling coroutine's executor. A domain is
  // resolved by the system resolver and each address is tried in turn; the
  // whole attempt is limited by the connect time-out (error: timed_out).
  // TCP_NODELAY is set. Throws boost::system::system_error.
  awaitable<tcp::socket> ConnectTcp(const Address& host, uint16_t port) const;

  // An unconnected UDP socket of the given family on the calling coroutine's
  // executor, bound to the interface and to an ephemeral port.
  awaitable<udp::socket> OpenUdp(bool ipv6) const;

  // The addresses of `host` (an IP gives itself), IPv4 first.
  awaitable<std::vector<asio::ip::address>> Resolve(const Address& host) const;

 private:
  std::string interface_;
  std::chrono::milliseconds connect_timeout_{kDefaultConnectTimeout};
};

// The packet mark of sockets bound to an interface on Linux: the kill switch
// lets marked packets through, since they are the engine's own way out.
inline constexpr uint32_t kBoundSocketMark = 0x4f524c58;

// Binds an open socket to the interface (SO_BINDTODEVICE and the mark above
// on Linux, IP_UNICAST_IF / IPV6_UNICAST_IF on Windows). An unknown name is
// an error.
boost::system::error_code BindToInterface(int family_af, asio::detail::socket_type socket,
                                          const std::string& interface_name);

}  // namespace orlix::engine
