#include <utility>
#include <boost/asio/connect.hpp>
#include <chrono>
#include <thread>

#include "engine/core/asio.h"
#include "engine/protocols/v2ray_peer.h"

namespace orlix::engine::protocols::testpeer {

uint16_t FreePort() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

bool WaitForPort(uint16_t port) {
  asio::io_context io;
  for (int i = 0; i < 500; ++i) {
    tcp::socket s(io);
    boost::system::error_code ec;
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (!ec) return true;
    // Polling a process we do not control: there is no event to wait on.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace orlix::engine::protocols::testpeer
