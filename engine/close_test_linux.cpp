// Closing an instance while its connections are stuck: relays to a server
// that went silent and dials to one that never answers. Close must not wait
// for any of them, and must release every socket they held.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/format.h"
#include "engine/core/asio.h"
#include "engine/instance.h"
#include "engine/testing/peers.h"

namespace orlix::engine {
namespace {

const auto kLoopback = asio::ip::make_address("127.0.0.1");

// Sockets of this network namespace that are connecting to `port` (their SYN
// unanswered), from the kernel's table.
int SynSentTo(uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  int n = 0;
  const std::string remote = Sprintf(":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, peer, state;
    fields >> slot >> local >> peer >> state;
    if (state == "02" && peer.ends_with(remote)) ++n;
  }
  return n;
}

// A listener whose queue is full and that never accepts: the kernel drops
// further SYNs, so a connection to it stays in its connecting phase.
struct DeafListener {
  explicit DeafListener(asio::io_context& io) : acceptor(io, tcp::endpoint(kLoopback, 0)) {
    acceptor.listen(0);  // room for one
    filler.connect(acceptor.local_endpoint());
  }
  uint16_t Port() const { return acceptor.local_endpoint().port(); }
  tcp::acceptor acceptor;
  tcp::socket filler{acceptor.get_executor()};
};

// A server that accepts and then never reads nor answers.
struct SilentServer {
  explicit SilentServer(asio::io_context& io) : acceptor(io, tcp::endpoint(kLoopback, 0)) {
    thread = std::thread([this] {
      while (true) {
        boost::system::error_code ec;
        tcp::socket s = acceptor.accept(ec);
        if (ec) return;
        held.push_back(std::move(s));
      }
    });
  }
  ~SilentServer() {
    // Wakes the blocking accept; closing alone would not.
    ::shutdown(acceptor.native_handle(), SHUT_RDWR);
    thread.join();
  }
  uint16_t Port() const { return acceptor.local_endpoint().port(); }
  tcp::acceptor acceptor;
  std::vector<tcp::socket> held;
  std::thread thread;
};

TEST(InstanceClose, AbandonsPendingDialsAndCancelsStuckRelays) {
  auto config = Parse(R"({"log": {"loglevel": "none"},
    "inbounds": [{"tag": "socks", "protocol": "socks", "listen": "127.0.0.1", "port": 0, "settings": {"auth": "noauth"}}],
    "outbounds": [{"tag": "direct", "protocol": "freedom"}]})");
  ASSERT_TRUE(config);
  auto engine = Instance::Create(*config);
  ASSERT_TRUE(engine);
  ASSERT_TRUE((*engine)->Start());
  const uint16_t socks = (*engine)->ListeningPort("socks");

  asio::io_context io;
  DeafListener deaf(io);
  SilentServer silent(io);
  constexpr int kEach = 100;
  std::vector<tcp::socket> clients;
  for (int i = 0; i < kEach; ++i) {
    tcp::socket& relayed = clients.emplace_back(io);
    ASSERT_EQ(testing::SocksConnect(io, relayed, socks, "127.0.0.1", silent.Port()), 0);
    asio::write(relayed, asio::buffer(std::string(1000, 'x')));
  }
  for (int i = 0; i < kEach; ++i) {
    // The reply would come once the dial is done, which it never is.
    tcp::socket& dialling = clients.emplace_back(io);
    dialling.connect(tcp::endpoint(kLoopback, socks));
    std::vector<uint8_t> request{5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1};
    request.push_back(static_cast<uint8_t>(deaf.Port() >> 8));
    request.push_back(static_cast<uint8_t>(deaf.Port() & 0xff));
    asio::write(dialling, asio::buffer(request));
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (SynSentTo(deaf.Port()) < kEach && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(SynSentTo(deaf.Port()), kEach) << "the engine's dials are under way";

  ASSERT_TRUE((*engine)->Close());
  // Before the instance is even destroyed, nothing of theirs is left.
  EXPECT_EQ(SynSentTo(deaf.Port()), 0);
  size_t ended = 0;
  for (auto& c : clients) {
    boost::system::error_code ec;
    std::vector<uint8_t> buf(64);
    while (!ec) c.read_some(asio::buffer(buf), ec);
    ++ended;
  }
  EXPECT_EQ(ended, clients.size());
}

}  // namespace
}  // namespace orlix::engine
