// curl through the engine's SOCKS and HTTP inbounds, then a server
// outbound, then a real v2ray server, to an HTTP server on loopback.

#include <gtest/gtest.h>

#include <thread>

#include <utility>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "common/json.h"
#include "engine/core/asio.h"
#include "engine/instance.h"
#include "engine/testing/v2ray_peer.h"
#include "testing/shell/shell.h"

namespace orlix::engine::protocols {
namespace {

using json::Value;

constexpr const char* kId = "b831381d-6324-4d53-ad4f-8cda48b30811";
constexpr const char* kPassword = "pw-e2e";

// Gives the same 200 response to every request, with one coroutine per connection, all run by a
// single background thread.
class HttpServer {
 public:
  explicit HttpServer(std::string body)
      : body_(std::move(body)), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    // Loop is spawned before the thread starts, so that run() finds work and doesn't return at
    // once.
    asio::co_spawn(io_, Loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~HttpServer() {
    // run() would otherwise wait on the accept loop forever. The join must follow, because the
    // thread uses members that are destroyed next.
    io_.stop();
    thread_.join();
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }

 private:
  awaitable<void> Loop() {
    for (;;) {
      // The shared pointer is captured by the connection's coroutine and keeps the socket alive
      // after this iteration ends.
      auto s = std::make_shared<tcp::socket>(co_await acceptor_.async_accept(use_awaitable));
      asio::co_spawn(io_, [this, s]() -> awaitable<void> {
        // A client that drops its connection ends only its own coroutine; the accept loop goes on.
        try {
          asio::streambuf req;
          co_await asio::async_read_until(*s, req, "\r\n\r\n", use_awaitable);
          std::string resp = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                             "\r\nConnection: close\r\n\r\n" + body_;
          co_await asio::async_write(*s, asio::buffer(resp), use_awaitable);
        } catch (const std::exception&) {
        }
      }, asio::detached);
    }
  }
  std::string body_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// Returns only the output, not curl's result, so a failed or timed-out transfer shows up as a body
// of the wrong size.
std::string Curl(const std::string& args) { return orlix::testing::Shell("curl -s --max-time 5 " + args).second; }

// Runs one v2ray process with an inbound for each protocol, then a fresh engine instance per
// protocol, and fetches the same page through both of its inbounds.
TEST(EndToEnd, CurlThroughSocksAndHttpInboundsToV2ray) {
  struct Server {
    std::string protocol;
    Value server_settings;
    Value client_settings;
  };
  // Port 0 is a placeholder; the loop over servers fills in the real one once it has been picked.
  auto vnext = [](Value user) {
    return Value{{"vnext", Value::array({{{"address", "127.0.0.1"}, {"port", 0}, {"users", Value::array({user})}}})}};
  };
  std::vector<Server> servers = {
      {"vless", {{"clients", Value::array({{{"id", kId}}})}, {"decryption", "none"}},
       vnext({{"id", kId}, {"encryption", "none"}})},
      {"vmess", {{"clients", Value::array({{{"id", kId}}})}}, vnext({{"id", kId}, {"security", "aes-128-gcm"}})},
      {"shadowsocks", {{"method", "aes-256-gcm"}, {"password", kPassword}},
       {{"servers", Value::array({{{"address", "127.0.0.1"}, {"port", 0}, {"method", "aes-256-gcm"}, {"password", kPassword}}})}}},
  };
  Value inbounds = Value::array();
  std::vector<uint16_t> ports;
  for (Server& s : servers) {
    uint16_t port = testpeer::FreePort();
    ports.push_back(port);
    inbounds.push_back({{"listen", "127.0.0.1"}, {"port", port}, {"protocol", s.protocol}, {"settings", s.server_settings}});
    // The server entry sits under "vnext" for VLESS and VMess but under "servers" for Shadowsocks.
    // The reference lets the port be written into the settings in place.
    Value& list = s.client_settings.contains("vnext") ? s.client_settings["vnext"] : s.client_settings["servers"];
    list[0]["port"] = port;
  }
  Value v2ray_config = {{"log", {{"loglevel", "none"}}}, {"inbounds", inbounds},
                        {"outbounds", Value::array({{{"protocol", "freedom"}}})}};
  std::string error;
  auto v2ray = testpeer::V2rayProcess::Start(json::Dump(v2ray_config), ports, error);
  ASSERT_TRUE(v2ray) << error;
  // The body is 300000 + 3 = 300003 bytes; the "end" marker shows that the tail arrived, not just
  // the right number of bytes.
  HttpServer web(std::string(300000, 'w') + "end");

  for (const Server& s : servers) {
    // A new instance for each protocol starts its counters afresh, so the check below covers this
    // protocol's two downloads alone.
    Value config = {
        {"log", {{"loglevel", "none"}}},
        {"inbounds", Value::array({{{"tag", "socks"}, {"protocol", "socks"}, {"listen", "127.0.0.1"}, {"port", 0},
                                    {"settings", {{"udp", true}, {"auth", "noauth"}}}},
                                   {{"tag", "http"}, {"protocol", "http"}, {"listen", "127.0.0.1"}, {"port", 0}}})},
        {"outbounds", Value::array({{{"tag", "proxy"}, {"protocol", s.protocol}, {"settings", s.client_settings}},
                                    {{"tag", "direct"}, {"protocol", "freedom"}}})},
        {"stats", Value::object()},
        {"policy", {{"system", {{"statsOutboundUplink", true}, {"statsOutboundDownlink", true}}}}},
    };
    auto parsed = engine::Parse(json::Dump(config));
    ASSERT_TRUE(parsed) << parsed.error().Text();
    auto instance = Instance::Create(*parsed);
    ASSERT_TRUE(instance) << instance.error().Text();
    ASSERT_TRUE((*instance)->Start());
    uint16_t socks = (*instance)->ListeningPort("socks"), http = (*instance)->ListeningPort("http");
    std::string url = "http://localhost:" + std::to_string(web.Port()) + "/";
    // With --socks5-hostname curl passes the name on unresolved, so "localhost" enters the engine
    // as a domain and the domain form of the address is exercised.
    std::string via_socks = Curl("--socks5-hostname 127.0.0.1:" + std::to_string(socks) + " " + url);
    std::string via_http = Curl("-x http://127.0.0.1:" + std::to_string(http) + " " + url);
    EXPECT_EQ(via_socks.size(), 300003u) << s.protocol;
    EXPECT_EQ(via_http.size(), 300003u) << s.protocol;
    EXPECT_TRUE(via_socks.ends_with("end")) << s.protocol;
    auto down = (*instance)->Counter("outbound>>>proxy>>>traffic>>>downlink");
    ASSERT_TRUE(down) << s.protocol;
    // Two downloads give at least 600006 bytes. The HTTP response headers pass through the
    // outbound as well, hence a lower bound and not an exact count.
    EXPECT_GE(*down, 2u * 300003u) << s.protocol;
    EXPECT_TRUE((*instance)->Close());
  }
}

}  // namespace
}  // namespace orlix::engine::protocols
