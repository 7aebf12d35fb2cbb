// The local Telegram proxy's relay throughput and added latency, on the
// WebSocket path (TLS included) and the direct path, one and 16 clients,
// against the fake Telegram on loopback; every case runs once per round, in
// turn, and each figure is the median of the rounds with their range.

#include <utility>

#include <boost/asio.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "bench/bench.h"
#include "common/log.h"
#include "service/tgws/obfuscation.h"
#include "service/tgws/proxy.h"
#include "service/tgws/ws.h"
#include "testing/certs/certs.h"
#include "testing/tgfake/bench_front.h"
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

// Reads `bytes` from the proxy (what the fake front sends, re-encrypted) and hangs up.
uint64_t Download(int port, int16_t dc, uint64_t bytes) {
  Conn c(port);
  auto session = tgfake::NewClient(kSecret, tgfake::kIntermediate, dc);
  asio::write(c.s, asio::buffer(session.hello));
  tgfake::Bytes buf(256 * 1024);
  uint64_t got = 0;
  boost::system::error_code ec;
  while (got < bytes) {
    got += c.s.read_some(asio::buffer(buf), ec);
    if (ec) break;
  }
  return got;
}

// MB/s of `clients` clients together, each running `one` over its share of
// `total`, and then until `arrived` (bytes at the far end, when the clients
// send) has seen all of it.
template <class One>
double Throughput(int clients, uint64_t total, One one, std::function<uint64_t()> arrived = {}) {
  const uint64_t before = arrived ? arrived() : 0;
  auto start = Clock::now();
  std::vector<std::thread> threads;
  std::atomic<uint64_t> moved{0};
  for (int i = 0; i < clients; ++i) threads.emplace_back([&] { moved += one(total / clients); });
  for (auto& t : threads) t.join();
  while (arrived && arrived() - before < moved) std::this_thread::sleep_for(std::chrono::microseconds(200));
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(moved) / secs / 1e6;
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

// The fake front's own ceiling: one WebSocket client straight to it, sending
// (`up`) or receiving `total` bytes.
double FrontAlone(const testing::TestCa& ca, int wsPort, bool up, uint64_t total) {
  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.add_certificate_authority(asio::buffer(ca.CertPem()));
  double mbps = 0;
  auto run = [&]() -> asio::awaitable<void> {
    tgws::WsConn ws(asio::make_strand(io), tls);
    const tgws::WsTry t{.front = "127.0.0.1", .port = wsPort, .host = "kws2.tg.test", .serverName = "kws2.tg.test"};
    auto ok = co_await ws.dial(t);
    if (!ok) co_return;
    auto relay = *tgws::relayInit(tgws::kIntermediate, 2);
    (void)co_await ws.writeBinary(relay);
    // The frames are built once: what is measured is the front, and TLS on
    // the way to it.
    tgfake::Bytes packet = tgfake::EncodePacket(tgfake::kIntermediate, tgfake::Bytes(kPacket, 0x42));
    tgws::ByteQueue frames;
    for (int i = 0; i < 16; ++i) {
      tgws::AppendFrame(frames, tgws::ws::kBinary, packet.size(), {1, 2, 3, 4},
                        [&](std::span<uint8_t> out) { std::copy(packet.begin(), packet.end(), out.begin()); });
    }
    auto start = Clock::now();
    uint64_t moved = 0;
    tgws::ByteQueue in;
    while (moved < total) {
      if (up) {
        if (!co_await ws.writeFrames(frames.Data())) co_return;
        moved += 16 * packet.size();
      } else {
        in.Clear();
        auto m = co_await ws.readMessages(in);
        if (!m || !*m) co_return;
        moved += in.Size();
      }
    }
    mbps = static_cast<double>(moved) / std::chrono::duration<double>(Clock::now() - start).count() / 1e6;
    ws.Close();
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


// Runs every case of a set once per round, in turn, the order reversed
// every other round so that a drift in the machine's load weighs on all
// alike; returns each case's figures over the rounds.
std::vector<std::vector<double>> Alternate(int rounds, const std::vector<std::function<double()>>& cases) {
  std::vector<std::vector<double>> runs(cases.size());
  for (int round = 0; round < rounds; ++round) {
    for (size_t k = 0; k < cases.size(); ++k) {
      size_t i = round % 2 ? cases.size() - 1 - k : k;
      runs[i].push_back(cases[i]());
    }
  }
  return runs;
}

std::vector<double> Minus(std::vector<double> a, const std::vector<double>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) a[i] -= b[i];
  return a;
}

}  // namespace

// Each line: the proxy's median over the rounds with its range, and beside
// it as the peer the same transfer straight to the fake front (the rig's
// ceiling) or the round trip without the proxy.
//
//   tgws_bench [--rounds N]
int main(int argc, char** argv) {
  log::SetSink([](std::string_view) {});
  int rounds = 5;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  testing::TestCa ca;
  const auto cert = ca.Issue({"kws2.tg.test", "kws2-1.tg.test"});
  constexpr uint64_t kTotal = 512ull << 20;  // per run
  constexpr int kRounds = 2000;
  using Mode = tgfake::BenchWsFront::Mode;
  std::printf("load average at the start: %s\n", bench::LoadAverage().c_str());

  {
    tgfake::FakeDc dc(true);
    tgfake::BenchWsFront ws(cert, Mode::kSink);
    tgws::Proxy proxy(kSecret, FreePort(), Upstream(ca, dc.Port(), ws.Port()));
    if (!proxy.Start()) return 1;
    auto up = [&](int16_t dcValue) { return [&, dcValue](uint64_t n) { return Upload(proxy.Port(), dcValue, n); }; };
    auto wsRecv = [&] { return ws.PayloadBytes(); };
    auto dcRecv = [&] { return dc.Received(); };
    auto runs = Alternate(rounds, {[&] { return FrontAlone(ca, ws.Port(), true, kTotal); },
                                   [&] { return Throughput(1, kTotal, up(2), wsRecv); },
                                   [&] { return Throughput(16, kTotal, up(2), wsRecv); },
                                   [&] { return Throughput(1, kTotal, up(203), dcRecv); },
                                   [&] { return Throughput(16, kTotal, up(203), dcRecv); }});
    bench::ReportSpread("tgws_fake_ws_front_upload", runs[0], "MB/s");
    bench::ReportSpreadVsPeer("tgws_ws_1_client_upload", runs[1], runs[0], "MB/s");
    bench::ReportSpreadVsPeer("tgws_ws_16_clients_upload", runs[2], runs[0], "MB/s");
    bench::ReportSpread("tgws_direct_1_client_upload", runs[3], "MB/s");
    bench::ReportSpread("tgws_direct_16_clients_upload", runs[4], "MB/s");
    if (ws.Violations() != 0) std::printf("tgws: %d sessions broke the client rules\n", ws.Violations());
  }
  {
    tgfake::FakeDc dc(true);
    tgfake::BenchWsFront ws(cert, Mode::kSource);
    tgws::Proxy proxy(kSecret, FreePort(), Upstream(ca, dc.Port(), ws.Port()));
    if (!proxy.Start()) return 1;
    auto down = [&](uint64_t n) { return Download(proxy.Port(), 2, n); };
    auto runs = Alternate(rounds, {[&] { return FrontAlone(ca, ws.Port(), false, kTotal); },
                                   [&] { return Throughput(1, kTotal, down); },
                                   [&] { return Throughput(16, kTotal, down); }});
    bench::ReportSpread("tgws_fake_ws_front_download", runs[0], "MB/s");
    bench::ReportSpreadVsPeer("tgws_ws_1_client_download", runs[1], runs[0], "MB/s");
    bench::ReportSpreadVsPeer("tgws_ws_16_clients_download", runs[2], runs[0], "MB/s");
  }
  {
    tgfake::FakeDc dc;
    tgfake::FakeWsFront ws({.cert = cert});
    tgws::Proxy proxy(kSecret, FreePort(), Upstream(ca, dc.Port(), ws.Port()));
    if (!proxy.Start()) return 1;
    auto runs = Alternate(rounds, {[&] { return RoundTripWithoutProxy(dc.Port(), kRounds); },
                                   [&] { return RoundTrip(proxy.Port(), 203, kRounds); },
                                   [&] { return RoundTrip(proxy.Port(), 2, kRounds); }});
    bench::ReportSpread("tgws_fake_dc_round_trip", runs[0], "us");
    bench::ReportSpreadVsPeer("tgws_direct_round_trip", runs[1], runs[0], "us");
    bench::ReportSpread("tgws_direct_added_round_trip", Minus(runs[1], runs[0]), "us");
    bench::ReportSpreadVsPeer("tgws_ws_round_trip", runs[2], runs[0], "us");
    bench::ReportSpread("tgws_ws_added_round_trip", Minus(runs[2], runs[0]), "us");
  }
  std::printf("load average at the end: %s\n", bench::LoadAverage().c_str());
  return 0;
}
