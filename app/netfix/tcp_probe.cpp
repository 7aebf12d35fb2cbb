/*
 * Makes one TCP connection on an io_context of its own and blocks the caller until it succeeds,
 * fails or runs out of time.
 */
#include <utility>  // before Asio: Boost 1.74 needs it under C++23

#include "app/netfix/tcp_probe.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/format.h"

namespace orlix::netfix {

Result<void> probeTcp(const std::string& address, uint16_t port, std::chrono::milliseconds timeout) {
  namespace asio = boost::asio;
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(address, ec);
  if (ec) return Fail(Errorf("dial %s: not an IP address", address));
  asio::io_context io;
  asio::ip::tcp::socket sock(io);
  bool done = false;
  sock.async_connect(asio::ip::tcp::endpoint(ip, port), [&](const boost::system::error_code& e) {
    ec = e;
    done = true;
  });
  io.run_for(timeout);
  // The handler has not run, so the error code still holds the success left by make_address and
  // says nothing about the connection.
  if (!done) return Fail(Error("dial: i/o timeout").WithKind("timeout"));
  // The system code goes along so that netReason can match it, as with 10061 for a refusal on
  // Windows.
  if (ec) return Fail(Error(Sprintf("dial: %s", ec.message()), ec.value()));
  sock.close(ec);
  return {};
}

}  // namespace orlix::netfix
