#include <utility>
#include <boost/asio/connect.hpp>
#include <chrono>
#include <random>
#include <thread>

#include "engine/core/asio.h"
#include "engine/testing/v2ray_peer.h"

namespace orlix::engine::protocols::testpeer {

// A port the kernel hands out for port 0 (or as the local end of a
// connection) can be taken again by anyone before v2ray binds it; ports below
// the ephemeral ranges of Linux (32768+) and Windows (49152+) are only taken
// by someone who asks for them.
uint16_t FreePort() {
  static std::mt19937 rng(std::random_device{}());
  asio::io_context io;
  for (int attempt = 0; attempt < 200; ++attempt) {
    auto port = static_cast<uint16_t>(20000 + rng() % 12000);
    tcp::acceptor a(io);
    boost::system::error_code ec;
    a.open(tcp::v4(), ec);
    if (!ec) a.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (!ec && ClaimPort(port)) return port;
  }
  for (;;) {
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    uint16_t port = a.local_endpoint().port();
    if (ClaimPort(port)) return port;
  }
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

bool WaitForPorts(const std::vector<uint16_t>& ports, std::string& error) {
  for (uint16_t port : ports) {
    if (!WaitForPort(port)) {
      error = "v2ray did not open port " + std::to_string(port);
      return false;
    }
  }
  return true;
}

}  // namespace orlix::engine::protocols::testpeer
