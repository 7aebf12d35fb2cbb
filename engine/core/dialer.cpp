/*
 * Opens outgoing sockets on the calling coroutine's executor. ConnectTcp resolves the host and
 * tries its addresses in turn on one socket, under a single Deadline whose expiry closes that
 * socket. Both it and OpenUdp bind to the interface straight after opening, before the socket
 * connects or binds, so the first packet already takes that way out.
 */
#include "engine/core/dialer.h"

#include <boost/asio/ip/tcp.hpp>

#include "engine/core/deadline.h"

namespace orlix::engine {

awaitable<std::vector<asio::ip::address>> Dialer::Resolve(const Address& host) const {
  if (!host.IsDomain()) co_return std::vector<asio::ip::address>{host.ip};
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  auto results = co_await resolver.async_resolve(host.domain, "", use_awaitable);
  std::vector<asio::ip::address> v4, v6;
  for (const auto& entry : results) {
    auto a = entry.endpoint().address();
    auto& list = a.is_v4() ? v4 : v6;
    if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
  }
  v4.insert(v4.end(), v6.begin(), v6.end());
  if (v4.empty()) throw boost::system::system_error(asio::error::host_not_found);
  co_return v4;
}

awaitable<tcp::socket> Dialer::ConnectTcp(const Address& host, uint16_t port) const {
  auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  bool connected = false;
  {
    // The inner scope disarms the limit before the connected socket is handed out, since the
    // callback refers to this local.
    Deadline deadline(executor, connect_timeout_, [&socket] {
      boost::system::error_code ignored;
      socket.close(ignored);
    });
    std::vector<asio::ip::address> addresses;
    try {
      addresses = co_await Resolve(host);
    } catch (const boost::system::system_error&) {
      if (deadline.Expired()) throw boost::system::system_error(asio::error::timed_out);
      throw;
    }
    boost::system::error_code last = asio::error::host_not_found;
    for (const auto& a : addresses) {
      // The deadline fires once, so another attempt after it would have no limit. An expiry during
      // async_connect lands in `ec`, the loop comes back here, and the caller gets timed_out
      // instead of the abort.
      if (deadline.Expired()) break;
      boost::system::error_code ec;
      tcp::endpoint endpoint(a, port);
      // A failed attempt leaves the socket open with its old family; reopening lets an IPv6
      // address follow an IPv4 one.
      if (socket.is_open()) socket.close(ec);
      socket.open(endpoint.protocol(), ec);
      if (!ec && !interface_.empty())
        ec = BindToInterface(a.is_v6() ? AF_INET6 : AF_INET, socket.native_handle(), interface_);
      if (ec) {
        last = ec;
        continue;
      }
      co_await socket.async_connect(endpoint, asio::redirect_error(use_awaitable, ec));
      if (!ec) {
        connected = true;
        break;
      }
      last = ec;
    }
    if (!connected) {
      if (deadline.Expired()) throw boost::system::system_error(asio::error::timed_out);
      throw boost::system::system_error(last);
    }
  }
  socket.set_option(tcp::no_delay(true));
  co_return socket;
}

awaitable<udp::socket> Dialer::OpenUdp(bool ipv6) const {
  auto executor = co_await asio::this_coro::executor;
  udp::socket socket(executor);
  socket.open(ipv6 ? udp::v6() : udp::v4());
  if (!interface_.empty()) {
    auto ec = BindToInterface(ipv6 ? AF_INET6 : AF_INET, socket.native_handle(), interface_);
    if (ec) throw boost::system::system_error(ec);
  }
  socket.bind(udp::endpoint(ipv6 ? udp::v6() : udp::v4(), 0));
  co_return socket;
}

}  // namespace orlix::engine
