// Requests through an HTTP proxy: a small forwarding proxy on loopback that
// records the request lines it got, in front of the test server.
#include <utility>

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <atomic>
#include <mutex>
#include <thread>

#include "common/net/http_client.h"
#include "common/net/url.h"
#include "testing/certs/certs.h"
#include "testing/https/server.h"

namespace orlix::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using orlix::testing::Reply;
using orlix::testing::TestHttpServer;

// Forwards CONNECT tunnels and absolute-form requests, resolving every host
// to 127.0.0.1 itself, as a proxy on another machine would resolve names.
class ForwardingProxy {
 public:
  // The accept thread starts in the body, once every member has been constructed, because Accept
  // uses conns_, which is declared after thread_. Port 0 lets the system pick a free port, which
  // Url reads back from the acceptor.
  explicit ForwardingProxy(bool refuseTunnels = false)
      : refuse_(refuseTunnels), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] { Accept(); });
  }
  // Order matters: stopping_ is set before the wake-up connection, so the accept it completes sees
  // the flag and ends the loop. Only after thread_ is joined can conns_ no longer grow, and then
  // each connection thread is joined while the members it uses still exist.
  ~ForwardingProxy() {
    // A blocking accept ignores a close from another thread: wake it.
    stopping_ = true;
    boost::system::error_code ec;
    tcp::socket wake(io_);
    wake.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
    for (auto& t : conns_) t.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  // Returns a copy under the lock, since connection threads may still be appending.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  void Accept() {
    for (;;) {
      auto s = std::make_shared<tcp::socket>(io_);
      boost::system::error_code ec;
      acceptor_.accept(*s, ec);
      if (ec || stopping_) return;
      // The lambda holds its own shared_ptr, so the socket outlives this loop pass and lasts as
      // long as Serve runs.
      conns_.emplace_back([this, s] { Serve(*s); });
    }
  }

  // Copies one direction until end of stream or an error, then shuts down only the sending side of
  // the target. The peer sees the end of the data while the opposite direction can still carry a
  // reply.
  static void Pump(tcp::socket& from, tcp::socket& to) {
    char buf[16384];
    boost::system::error_code ec;
    for (;;) {
      size_t n = from.read_some(asio::buffer(buf), ec);
      if (ec) break;
      asio::write(to, asio::buffer(buf, n), ec);
      if (ec) break;
    }
    to.shutdown(tcp::socket::shutdown_send, ec);
  }

  // Serves one client connection: reads the request head, records its first line, connects to the
  // loopback port named in the target, then relays bytes both ways until both directions end.
  void Serve(tcp::socket& client) {
    boost::system::error_code ec;
    asio::streambuf head;
    asio::read_until(client, head, "\r\n\r\n", ec);
    if (ec) return;
    std::string text(asio::buffers_begin(head.data()), asio::buffers_end(head.data()));
    std::string line = text.substr(0, text.find("\r\n"));
    {
      std::lock_guard lock(mu_);
      lines_.push_back(line);
    }
    std::string method = line.substr(0, line.find(' '));
    std::string target = line.substr(method.size() + 1, line.rfind(' ') - method.size() - 1);
    tcp::socket upstream(io_);
    std::string forward;
    uint16_t port = 0;
    if (method == "CONNECT") {
      if (refuse_) {
        asio::write(client, asio::buffer(std::string("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")), ec);
        return;
      }
      port = static_cast<uint16_t>(std::stoi(target.substr(target.rfind(':') + 1)));
    } else {
      auto u = ParseUrl(target);
      if (!u) return;
      port = static_cast<uint16_t>(u->port);
      // Rebuilds the request line with the target from the parsed URL. The rest of the text is
      // kept from the space before the HTTP version on, so headers and any body bytes already read
      // go along.
      forward = method + " " + u->Target() + text.substr(line.rfind(' '));
    }
    upstream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return;
    if (method == "CONNECT") asio::write(client, asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")), ec);
    else asio::write(upstream, asio::buffer(forward), ec);
    // The second thread uses upstream and client by reference, so it must be joined before Serve
    // returns and upstream is destroyed.
    std::thread back([&] { Pump(upstream, client); });
    Pump(client, upstream);
    back.join();
  }

  const bool refuse_;
  std::atomic<bool> stopping_{false};
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::vector<std::thread> conns_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class HttpProxyTest : public ::testing::Test {
 protected:
  HttpProxyTest() : leaf_(ca_.Issue({"release.test"})), tls_(leaf_.cert_pem, leaf_.key_pem) {
    tls_.Route("/items", Reply{.body = "over tls"});
    plain_.Route("/x", Reply{.body = "over http"});
  }
  // Sends one request through the given proxy. The resolver's table is empty, so a lookup made by
  // the client would fail with "no such host" instead of passing unnoticed.
  Result<Response> Get(const std::string& proxy, const std::string& url) {
    ClientOptions o;
    o.timeout = std::chrono::seconds(10);
    o.proxy = proxy;
    // The client resolves nothing itself: the proxy does.
    o.resolver = std::make_shared<FixedResolver>();
    o.extra_root_ca_pem = ca_.CertPem();
    Client c(std::move(o));
    Request r;
    r.url = url;
    return c.Do(r);
  }

  // Declaration order is construction order: the CA issues the leaf, and the TLS server needs the
  // leaf's certificate and key.
  orlix::testing::TestCa ca_;
  orlix::testing::KeyPair leaf_;
  TestHttpServer tls_;
  TestHttpServer plain_;
};

TEST_F(HttpProxyTest, HttpsGoesThroughATunnelAndHttpInAbsoluteForm) {
  ForwardingProxy proxy;
  auto secure = Get(proxy.Url(), tls_.Url("release.test", "/items?a=1"));
  ASSERT_TRUE(secure) << secure.error().Text();
  EXPECT_EQ(secure->body, "over tls");
  auto plain = Get(proxy.Url(), plain_.Url("release.test", "/x"));
  ASSERT_TRUE(plain) << plain.error().Text();
  EXPECT_EQ(plain->body, "over http");

  auto lines = proxy.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "CONNECT release.test:" + std::to_string(tls_.Port()) + " HTTP/1.1");
  EXPECT_EQ(lines[1], "GET " + plain_.Url("release.test", "/x") + " HTTP/1.1");
  // The query reached the server through the tunnel, while the proxy's recorded line held only
  // host and port.
  EXPECT_EQ(tls_.Requests().at(0).target, "/items?a=1");
}

TEST_F(HttpProxyTest, ProxyFailuresAreErrors) {
  ForwardingProxy refusing(true);
  auto refused = Get(refusing.Url(), tls_.Url("release.test", "/items"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "proxy CONNECT release.test:" + std::to_string(tls_.Port()) + ": HTTP 403");

  std::string gone;
  {
    // Destroying this proxy at the end of the scope closes its listener, leaving a well-formed URL
    // whose port no longer accepts connections.
    ForwardingProxy closed;
    gone = closed.Url();
  }
  auto down = Get(gone, tls_.Url("release.test", "/items"));
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().Kind(), "reset") << down.error().Text();

  // In turn: a scheme other than http, no scheme at all, and no host.
  for (const char* bad : {"https://127.0.0.1:1", "127.0.0.1:8080", "http://"}) {
    auto r = Get(bad, tls_.Url("release.test", "/items"));
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Text().starts_with("proxy: ")) << r.error().Text();
  }
  // The fixture is built anew for each test, so this covers every request above: none fell back to
  // a direct connection.
  EXPECT_TRUE(tls_.Requests().empty());
}

}  // namespace
}  // namespace orlix::net
