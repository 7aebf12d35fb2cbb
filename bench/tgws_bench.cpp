// The local Telegram proxy's relay throughput and added latency, on the
// WebSocket path (TLS included) and the direct path, one and 16 clients,
// against the fake Telegram on loopback.

#include <utility>

#include <boost/asio.hpp>
#include <openssl/pem.h>

#include <chrono>
#include <thread>
#include <vector>

#include "bench/bench.h"
#include "common/log.h"
#include "service/tgws/obfuscation.h"
#include "service/tgws/proxy.h"
#include "service/tgws/ws.h"
#include "testing/certs/certs.h"
#include "testing/tgfake/obfs.h"
#include "testing/tgfake/servers.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace orlix;
using Clock = std::chrono::steady_clock;

const tgws::Secret kSecret = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
constexpr size_t kPacket = 64 * 1024;

int FreePort() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

struct Conn {
  asio::io_context io;
  tcp::socket s{io};
  explicit Conn(int port) {
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)));
    s.set_option(tcp::no_delay(true));
  }
};

// Sends `bytes` of intermediate packets through the proxy; returns the bytes sent.
uint64_t Upload(int port, int16_t dc, uint64_t bytes) {
  Conn c(port);
  auto session = tgfake::NewClient(kSecret, tgfake::kIntermediate, dc);
  asio::write(c.s, asio::buffer(session.hello));
  tgfake::Bytes payload(kPacket, 0x42);
  tgfake::Bytes packet = tgfake::EncodePacket(tgfake::kIntermediate, payload);
  uint64_t sent = 0;
  while (sent < bytes) {
    tgfake::Bytes wire = packet;
    session.enc.ApplyInPlace(wire);
    asio::write(c.s, asio::buffer(wire));
    sent += wire.size();
  }
  return sent;
}

template <class Received>
double Throughput(int port, int16_t dc, int clients, uint64_t total, Received received) {
  const uint64_t before = received();
  auto start = Clock::now();
  std::vector<std::thread> threads;
  std::atomic<uint64_t> sent{0};
  for (int i = 0; i < clients; ++i) threads.emplace_back([&] { sent += Upload(port, dc, total / clients); });
  for (auto& t : threads) t.join();
  while (received() - before < sent) std::this_thread::sleep_for(std::chrono::microseconds(200));
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(sent) / secs / 1e6;
}

// Mean round trip of a small packet echoed by the fake Telegram, microseconds.
double RoundTrip(int port, int16_t dc, int rounds) {
  Conn c(port);
  auto session = tgfake::NewClient(kSecret, tgfake::kIntermediate, dc);
  asio::write(c.s, asio::buffer(session.hello));
  tgfake::Bytes payload(64, 1);
  double total = 0;
  for (int i = -50; i < rounds; ++i) {  // the first rounds warm up
    tgfake::Bytes wire = tgfake::EncodePacket(tgfake::kIntermediate, payload);
    const size_t want = wire.size();
    session.enc.ApplyInPlace(wire);
    auto t0 = Clock::now();
    asio::write(c.s, asio::buffer(wire));
    tgfake::Bytes back(want);
    asio::read(c.s, asio::buffer(back));
    if (i >= 0) total += std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  }
  return total / rounds;
}

// The same round trip straight to the fake data centre, without the proxy.
double RoundTripWithoutProxy(int dcPort, int rounds) {
  Conn c(dcPort);
  auto relay = *tgws::relayInit(tgws::kIntermediate, 2);
  auto cc = tgws::newCrypto({}, kSecret, relay);
  asio::write(c.s, asio::buffer(relay));
  tgfake::Bytes payload(64, 1);
  double total = 0;
  for (int i = -50; i < rounds; ++i) {
    tgfake::Bytes wire = tgfake::EncodePacket(tgfake::kIntermediate, payload);
    cc.tgEnc.ApplyInPlace(wire);
    auto t0 = Clock::now();
    asio::write(c.s, asio::buffer(wire));
    tgfake::Bytes back(wire.size());
    asio::read(c.s, asio::buffer(back));
    if (i >= 0) total += std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  }
  return total / rounds;
}

// The fake front's own ceiling: one WebSocket client writing straight to it.
double ThroughputWithoutProxy(const testing::TestCa& ca, int wsPort, uint64_t total) {
  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  X509_STORE* store = SSL_CTX_get_cert_store(tls.native_handle());
  BIO* bio = BIO_new_mem_buf(ca.CertPem().data(), static_cast<int>(ca.CertPem().size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  X509_STORE_add_cert(store, cert);
  X509_free(cert);
  BIO_free(bio);
  double mbps = 0;
  auto run = [&]() -> asio::awaitable<void> {
    tgws::WsConn ws(asio::make_strand(io), tls);
    const tgws::WsTry t{.front = "127.0.0.1", .port = wsPort, .host = "kws2.tg.test", .serverName = "kws2.tg.test"};
    auto ok = co_await ws.dial(t);
    if (!ok) co_return;
    auto relay = *tgws::relayInit(tgws::kIntermediate, 2);
    (void)co_await ws.writeBinary(relay);
    tgfake::Bytes packet = tgfake::EncodePacket(tgfake::kIntermediate, tgfake::Bytes(kPacket, 0x42));
    auto start = Clock::now();
    uint64_t sent = 0;
    while (sent < total) {
      if (!co_await ws.writeBinary(packet)) co_return;
      sent += packet.size();
    }
    mbps = static_cast<double>(sent) / std::chrono::duration<double>(Clock::now() - start).count() / 1e6;
  };
  asio::co_spawn(io, run(), asio::detached);
  io.run();
  return mbps;
}

tgws::Upstream Upstream(const testing::TestCa& ca, int dcPort, int wsPort) {
  tgws::Upstream u;
  u.direct = {{2, "127.0.0.1"}, {203, "127.0.0.1"}};
  u.wsFront = {{2, "127.0.0.1"}};
  u.directPort = dcPort;
  u.wsPort = wsPort;
  u.wsHost = "kws%d.tg.test";
  u.wsMediaHost = "kws%d-1.tg.test";
  u.frontingHost = "front.test";
  u.rootsPem = ca.CertPem();
  u.systemRoots = false;
  return u;
}

}  // namespace

int main() {
  log::SetSink([](std::string_view) {});
  testing::TestCa ca;
  const auto cert = ca.Issue({"kws2.tg.test", "kws2-1.tg.test"});
  constexpr uint64_t kTotal = 1ull << 30;  // 1 GiB per figure
  constexpr int kRounds = 2000;

  {
    tgfake::FakeDc dc(true);
    tgfake::FakeWsFront ws({.cert = cert, .sink = true});
    tgws::Proxy proxy(kSecret, FreePort(), Upstream(ca, dc.Port(), ws.Port()));
    if (!proxy.Start()) return 1;
    auto wsRecv = [&] { return ws.Received(); };
    auto dcRecv = [&] { return dc.Received(); };
    bench::Report("tgws_fake_ws_front_throughput", ThroughputWithoutProxy(ca, ws.Port(), kTotal), "MB/s");
    bench::Report("tgws_ws_1_client_throughput", Throughput(proxy.Port(), 2, 1, kTotal, wsRecv), "MB/s");
    bench::Report("tgws_ws_16_clients_throughput", Throughput(proxy.Port(), 2, 16, kTotal, wsRecv), "MB/s");
    bench::Report("tgws_direct_1_client_throughput", Throughput(proxy.Port(), 203, 1, kTotal, dcRecv), "MB/s");
    bench::Report("tgws_direct_16_clients_throughput", Throughput(proxy.Port(), 203, 16, kTotal, dcRecv), "MB/s");
  }
  {
    tgfake::FakeDc dc;
    tgfake::FakeWsFront ws({.cert = cert});
    tgws::Proxy proxy(kSecret, FreePort(), Upstream(ca, dc.Port(), ws.Port()));
    if (!proxy.Start()) return 1;
    const double bare = RoundTripWithoutProxy(dc.Port(), kRounds);
    const double direct = RoundTrip(proxy.Port(), 203, kRounds);
    const double viaWs = RoundTrip(proxy.Port(), 2, kRounds);
    bench::Report("tgws_fake_dc_round_trip", bare, "us");
    bench::Report("tgws_direct_round_trip", direct, "us");
    bench::Report("tgws_direct_added_round_trip", direct - bare, "us");
    bench::Report("tgws_ws_round_trip", viaWs, "us");
    bench::Report("tgws_ws_added_round_trip", viaWs - bare, "us");
  }
  return 0;
}
