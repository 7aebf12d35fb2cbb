/*
 * Runs the TLS client against an echo server on another thread and sends 3 MiB through it in a
 * single write. A reader on the same strand checks each echoed byte by its position in the stream.
 * The certificate comes from a test authority that the client context is given as a root.
 */
#include "service/tgws/tls_stream.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "common/net/tls_trust.h"
#include "testing/certs/certs.h"

namespace orlix::tgws {
namespace {

constexpr auto kAwait = asio::use_awaitable;

// A TLS echo server on its own thread (Asio's OpenSSL stream, not ours): it
// sends back whatever arrives.
class EchoServer {
 public:
  explicit EchoServer(const testing::KeyPair& cert) {
    tls_.use_certificate_chain(asio::buffer(cert.cert_pem));
    tls_.use_private_key(asio::buffer(cert.key_pem), asio::ssl::context::pem);
    asio::co_spawn(io_, Serve(), asio::detached);
    // Started last, when the context is set up and the coroutine is queued; with no work queued,
    // run() would return at once.
    thread_ = std::thread([this] { io_.run(); });
  }
  ~EchoServer() {
    // Stopping ends run() even with an accept or read pending; the join must follow before the
    // members the thread uses are destroyed.
    io_.stop();
    thread_.join();
  }
  int Port() const { return acceptor_.local_endpoint().port(); }

 private:
  Task<void> Serve() {
    boost::system::error_code ec;
    asio::ssl::stream<tcp::socket> s(co_await acceptor_.async_accept(kAwait), tls_);
    co_await s.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(kAwait, ec));
    std::vector<uint8_t> buf(50000);
    while (!ec) {
      size_t n = co_await s.async_read_some(asio::buffer(buf), asio::redirect_error(kAwait, ec));
      if (!ec) co_await asio::async_write(s, asio::buffer(buf.data(), n), asio::redirect_error(kAwait, ec));
    }
  }

  asio::io_context io_;
  asio::ssl::context tls_{asio::ssl::context::tls_server};
  // Port 0 lets the system pick a free port, which Port() then reports.
  tcp::acceptor acceptor_{io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::thread thread_;
};

// The product alone repeats every 256 bytes; the shift adds 1 per 8 KiB block, so At(0) is 0 and
// At(8192) is 1, and a lost block shows.
uint8_t At(size_t i) { return static_cast<uint8_t>(i * 7 + (i >> 13)); }

TEST(TlsStream, LargeWritesWithAReadBesideThem) {
  testing::TestCa ca;
  EchoServer server(ca.Issue({"echo.test"}));
  asio::io_context io;
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  ASSERT_TRUE(net::AddRootsFromPem(ctx.native_handle(), ca.CertPem()).has_value());
  auto strand = asio::make_strand(io);
  TlsStream s(strand, ctx.native_handle());

  // Far more than the stream's ring holds, in one write: it goes out in
  // partial writes while the echo comes back on the same strand.
  constexpr size_t kTotal = 3 << 20;
  std::vector<uint8_t> data(kTotal);
  for (size_t i = 0; i < kTotal; ++i) data[i] = At(i);
  std::string failure;
  size_t echoed = 0;
  bool intact = true;
  auto read = [&]() -> Task<void> {
    std::vector<uint8_t> buf(70000);
    while (echoed < kTotal) {
      auto n = co_await s.readSome(buf);
      if (!n || *n == 0) {
        failure = n ? "early end of stream" : n.error().Text();
        co_return;
      }
      for (size_t i = 0; i < *n; ++i) intact = intact && buf[i] == At(echoed + i);
      echoed += *n;
    }
  };
  auto run = [&]() -> Task<void> {
    co_await s.socket().async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                                    static_cast<uint16_t>(server.Port())),
                                      kAwait);
    // The connection goes to an IP address, so the name to match in the certificate has to be set
    // before the handshake.
    SSL_set1_host(s.ssl(), "echo.test");
    SSL_set_verify(s.ssl(), SSL_VERIFY_PEER, nullptr);
    if (auto h = co_await s.handshake(); !h) {
      failure = h.error().Text();
      co_return;
    }
    // Reading must run beside the write: the server reads no more until its echo is written, so an
    // undrained echo could stall both sides.
    asio::co_spawn(strand, read(), asio::detached);
    if (auto w = co_await s.write(data); !w) failure = w.error().Text();
  };
  asio::co_spawn(strand, run(), asio::detached);
  // Returns once both coroutines have ended, so the checks below see final values.
  io.run();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(echoed, kTotal);
  EXPECT_TRUE(intact);
}

}  // namespace
}  // namespace orlix::tgws
