// The instance with a server outbound against a real v2ray server on
// loopback: traffic through the SOCKS inbound reaches an origin behind the
// server, the counters count it, and a wrong id fails without harm.

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "common/format.h"
#include "engine/instance.h"
#include "engine/testing/peers.h"
#include "engine/testing/v2ray_peer.h"

namespace orlix::engine {
namespace {

using protocols::testpeer::FreePort;
using protocols::testpeer::V2rayProcess;
using testing::Origin;

// This is the one id that serverConfig registers, so kWrongId is refused by the server and not by
// the engine's own parsing.
constexpr const char* kId = "9a1c0b2e-7f3d-4c5b-8a6e-2d4f1b3c5e7a";
constexpr const char* kWrongId = "11111111-2222-4333-8444-555555555555";

// The server's freedom outbound connects to the origin itself, so a test reaches the origin on
// loopback only by way of this process. Only kId is listed as a client.
std::string serverConfig(uint16_t port) {
  return Sprintf(R"({"log": {"loglevel": "none"},
    "inbounds": [{"listen": "127.0.0.1", "port": %d, "protocol": "vless",
                  "settings": {"clients": [{"id": "%s"}], "decryption": "none"}}],
    "outbounds": [{"protocol": "freedom"}]})", port, kId);
}

// Port 0 lets the system choose the SOCKS port, which is why the tests ask ListeningPort("socks")
// for it. The two policy flags turn on the per-outbound counters. No routing is given: traffic is
// expected to leave through "proxy", the first outbound, and "direct" is there to show a count of
// zero.
std::string clientConfig(uint16_t server_port, const char* id) {
  return Sprintf(R"({"log": {"loglevel": "none"},
    "inbounds": [{"tag": "socks", "protocol": "socks", "listen": "127.0.0.1", "port": 0, "settings": {"udp": true}}],
    "outbounds": [{"tag": "proxy", "protocol": "vless",
                   "settings": {"vnext": [{"address": "127.0.0.1", "port": %d,
                                           "users": [{"id": "%s", "encryption": "none", "packetEncoding": "xudp"}]}]}},
                  {"tag": "direct", "protocol": "freedom"}],
    "stats": {}, "policy": {"system": {"statsOutboundUplink": true, "statsOutboundDownlink": true}}})",
                 server_port, id);
}

class ThroughV2ray : public ::testing::Test {
 protected:
  void SetUp() override {
    // The port has to be known before the start, because it is written into the server's config
    // and later into the client's.
    port_ = FreePort();
    std::string error;
    server_ = V2rayProcess::Start(serverConfig(port_), {port_}, error);
    ASSERT_TRUE(server_) << error;
  }
  // Uses EXPECT throughout because gtest's ASSERT macros return without a value and so don't
  // compile in a function that returns one.
  std::unique_ptr<Instance> client(const char* id) {
    auto config = Parse(clientConfig(port_, id));
    EXPECT_TRUE(config) << config.error().Text();
    auto instance = Instance::Create(*config);
    EXPECT_TRUE(instance) << instance.error().Text();
    EXPECT_TRUE((*instance)->Start());
    return std::move(*instance);
  }
  uint16_t port_ = 0;
  std::unique_ptr<V2rayProcess> server_;
};

TEST_F(ThroughV2ray, RelaysAndCountsTheBytesOfTheProxyOutbound) {
  Origin origin;
  auto engine = client(kId);
  asio::io_context io;
  std::string payload(200000, 'p');
  {
    // The inner block destroys the socket, and so ends the client's connection, before the engine
    // is closed.
    tcp::socket s(io);
    ASSERT_EQ(testing::SocksConnect(io, s, engine->ListeningPort("socks"), "127.0.0.1", origin.Port()), 0);
    asio::write(s, asio::buffer(payload));
    std::string echoed(payload.size(), '\0');
    asio::read(s, asio::buffer(echoed.data(), echoed.size()));
    EXPECT_EQ(echoed, payload);
  }
  ASSERT_TRUE(engine->Close());
  // The counters are read after Close, so they have to stay readable then. Both must equal the
  // 200000 payload bytes exactly, which means that neither the SOCKS handshake nor the VLESS
  // header is counted.
  EXPECT_EQ(engine->Counter("outbound>>>proxy>>>traffic>>>uplink"), payload.size());
  EXPECT_EQ(engine->Counter("outbound>>>proxy>>>traffic>>>downlink"), payload.size());
  EXPECT_EQ(engine->Counter("outbound>>>direct>>>traffic>>>uplink"), 0u);
}

// Dials from the instance itself: the config has no inbounds, so DialTCP alone leads into the
// outbound.
TEST_F(ThroughV2ray, ProbeConnectionThroughTheServer) {
  Origin origin;
  auto config = Parse(Sprintf(R"({"log": {"loglevel": "none"}, "outbounds": [{"tag": "proxy", "protocol": "vless",
      "settings": {"vnext": [{"address": "127.0.0.1", "port": %d, "users": [{"id": "%s", "encryption": "none"}]}]}}]})",
                              port_, kId));
  ASSERT_TRUE(config) << config.error().Text();
  auto instance = Instance::Create(*config);
  ASSERT_TRUE(instance);
  ASSERT_TRUE((*instance)->Start());
  auto conn = (*instance)->DialTCP("127.0.0.1", origin.Port(), std::chrono::seconds(8));
  ASSERT_TRUE(conn) << conn.error().Text();
  std::string req = "HEAD /generate_204 HTTP/1.1\r\nHost: probe\r\nConnection: keep-alive\r\n\r\n";
  ASSERT_TRUE((*conn)->Write({reinterpret_cast<const uint8_t*>(req.data()), req.size()}));
  std::vector<uint8_t> buf(4096);
  auto n = (*conn)->Read(buf);
  ASSERT_TRUE(n) << n.error().Text();
  // One Read is enough, since only the start of the status line is compared; the string is cut to
  // the *n bytes received, not to the 4096 of the buffer.
  EXPECT_TRUE(std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n)).starts_with("HTTP/1.1 200"));
}

TEST_F(ThroughV2ray, AWrongIdEndsTheConnectionCleanly) {
  Origin origin;
  auto engine = client(kWrongId);
  asio::io_context io;
  tcp::socket s(io);
  // SOCKS success (0) is expected even with the wrong id, so the reply can't be used to tell
  // whether the server accepted the user. The refusal shows only as an end of stream without data.
  ASSERT_EQ(testing::SocksConnect(io, s, engine->ListeningPort("socks"), "127.0.0.1", origin.Port()), 0);
  boost::system::error_code ec;
  // The error code overload keeps a write that meets an already closed connection from throwing
  // and ending the test early.
  asio::write(s, asio::buffer(std::string("hello")), ec);
  EXPECT_EQ(testing::ReadAll(s), "");
  // The engine keeps serving.
  tcp::socket again(io);
  EXPECT_EQ(testing::SocksConnect(io, again, engine->ListeningPort("socks"), "127.0.0.1", origin.Port()), 0);
}

}  // namespace
}  // namespace orlix::engine
