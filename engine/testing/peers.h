#pragma once
// Test peers on loopback for the engine's tests: an origin server that echoes
// and records what it was sent, a UDP echo, a DNS server with fixed answers,
// and blocking SOCKS 5 / HTTP proxy clients.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/asio.h"

namespace orlix::engine::testing {

// TCP: answers a request head with a small HTTP response (and records the
// head); anything else is echoed back.
class Origin {
 public:
  Origin();
  ~Origin();
  uint16_t Port() const { return port_; }
  std::vector<std::string> Heads();  // request heads seen, in order
  static constexpr const char* kBody = "hello from origin";

 private:
  awaitable<void> acceptLoop();
  awaitable<void> serve(tcp::socket s);
  asio::io_context io_;
  tcp::acceptor acceptor_;
  uint16_t port_;
  std::mutex mu_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

class UdpEcho {
 public:
  UdpEcho();
  ~UdpEcho();
  uint16_t Port() const { return port_; }

 private:
  awaitable<void> loop();
  asio::io_context io_;
  udp::socket socket_;
  uint16_t port_;
  std::thread thread_;
};

// Answers A queries from a table (name -> address, TTL); NXDOMAIN otherwise.
// Counts the queries it got.
class DnsServer {
 public:
  explicit DnsServer(std::map<std::string, std::string> answers, uint32_t ttl = 300);
  ~DnsServer();
  uint16_t Port() const { return port_; }
  int Queries() const { return queries_; }

 private:
  awaitable<void> loop();
  asio::io_context io_;
  udp::socket socket_;
  uint16_t port_;
  std::map<std::string, std::string> answers_;
  uint32_t ttl_;
  std::atomic<int> queries_{0};
  std::thread thread_;
};

// A blocking SOCKS 5 CONNECT; returns the reply code (0 = success) and leaves
// `s` connected. Throws on I/O errors.
uint8_t SocksConnect(asio::io_context& io, tcp::socket& s, uint16_t proxy_port, const std::string& host,
                     uint16_t port);
// A blocking SOCKS 5 UDP ASSOCIATE over `control`, which it connects to
// `proxy`; the relay's address, or nothing when the proxy refused.
std::optional<udp::endpoint> SocksUdpAssociate(tcp::socket& control, const tcp::endpoint& proxy);
// Reads until the peer closes (or `max` bytes).
std::string ReadAll(tcp::socket& s, size_t max = 1 << 20);
// A TLS ClientHello record naming `sni`.
std::vector<uint8_t> ClientHello(const std::string& sni);

}  // namespace orlix::engine::testing
