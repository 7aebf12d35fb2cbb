// The SOCKS inbound's UDP relay against real sockets on loopback, with a
// dispatcher that echoes every datagram and records how each flow was
// opened: idle flows end on the injected clock, QUIC flows are sniffed
// before they are opened.

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "common/testing/fake_clock.h"
#include "engine/inbound/echo_packets_testing.h"
#include "engine/inbound/inbound.h"
#include "engine/inbound/quic_testing.h"
#include "engine/inbound/udp_flow.h"
#include "engine/testing/peers.h"

namespace orlix::engine {
namespace {

using namespace std::chrono_literals;

// Each test drives one Association from the test thread while ServeSocks runs on the association's
// single worker. A datagram goes from client_ to the relay, which opens a flow through
// EchoDispatcher; the echo comes back to Receive. Both threads use the dispatcher, so its flow
// list is under a mutex and its close count is atomic. Idle time follows the FakeClock, while
// Receive and eventually wait in real time.
const auto kLoopback = asio::ip::make_address("127.0.0.1");

using testing::EchoPackets;

class EchoDispatcher final : public Dispatcher {
 public:
  struct Opened {
    std::string destination, protocol, domain;
    EchoPackets* conn;
    asio::any_io_executor executor;
    Destination to;
  };
  awaitable<void> RelayStream(Worker&, const InboundConfig&, tcp::endpoint, tcp::endpoint, std::unique_ptr<Stream>,
                              Destination, std::vector<uint8_t>) override {
    co_return;
  }
  awaitable<std::unique_ptr<PacketConn>> OpenPacket(const InboundConfig&, udp::endpoint, const Destination& d,
                                                    const Sniffed& s) override {
    auto ex = co_await asio::this_coro::executor;
    auto conn = std::make_unique<EchoPackets>(ex, closed);
    std::lock_guard lock(mu);
    opened.push_back({d.ToString(), s.protocol, s.domain, conn.get(), ex, d});
    co_return conn;
  }
  // Has the flow opened `i`-th send `payload` to the client, on its worker.
  void Push(size_t i, std::string payload) {
    std::lock_guard lock(mu);
    Opened& o = opened.at(i);
    // The callback carries copies, so it needs neither the lock nor `opened` when the worker runs
    // it. The relay owns the connection, so the flow must still be open by then.
    asio::post(o.executor, [conn = o.conn, payload, from = o.to] { conn->Push(payload, from); });
  }
  std::vector<Opened> Flows() {
    std::lock_guard lock(mu);
    return opened;
  }

  std::mutex mu;
  std::vector<Opened> opened;
  std::atomic<int> closed{0};
};

// A SOCKS inbound on a worker of its own and one client with a UDP
// association through it.
class Association {
 public:
  Association(const InboundConfig& config, Clock& clock) : runtime_(1), acceptor_(runtime_.At(0).Context()) {
    acceptor_.open(tcp::v4());
    acceptor_.bind(tcp::endpoint(kLoopback, 0));
    acceptor_.listen();
    Worker& w = runtime_.At(0);
    // Queued before the runtime starts, this accepts a single control connection. It refers to
    // `config` and `clock`, so both must outlive the association.
    asio::co_spawn(
        w.Context(),
        [this, &w, &config, &clock]() -> awaitable<void> {
          tcp::socket s = co_await acceptor_.async_accept(use_awaitable);
          co_await ServeSocks(w, std::move(s), config, dispatcher, clock);
        },
        asio::detached);
    runtime_.Start();

    auto relay = testing::SocksUdpAssociate(control_, acceptor_.local_endpoint());
    EXPECT_TRUE(relay);
    relay_ = relay.value_or(udp::endpoint());
  }
  // Stops the worker before the members go, because its coroutines use the acceptor and the
  // dispatcher.
  ~Association() { runtime_.Stop(); }

  void Send(uint16_t port, std::span<const uint8_t> payload) {
    // The SOCKS5 UDP header: two reserved bytes, fragment 0, address type 1 for IPv4, the address,
    // then the port with its high byte first. Port 1001 becomes 3, 233.
    std::vector<uint8_t> d{0, 0, 0, 1, 127, 0, 0, 1, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)};
    d.insert(d.end(), payload.begin(), payload.end());
    client_.send_to(asio::buffer(d), relay_);
  }
  // The payload of the next datagram back, or "" after a few seconds.
  std::string Receive() {
    std::vector<uint8_t> buf(4096);
    size_t n = 0;
    udp::endpoint from;
    // The handler writes to locals of this call, so it must have run before Receive returns.
    client_.async_receive_from(asio::buffer(buf), from, [&](boost::system::error_code ec, size_t got) {
      if (!ec) n = got;
    });
    // The run of an earlier call leaves the context stopped, and without a restart run_for would
    // return at once.
    io_.restart();
    io_.run_for(5s);
    // Not stopped means the receive is still pending after 5 s. Cancelling it and running again
    // delivers its error, and n stays 0.
    if (!io_.stopped()) {
      client_.cancel();
      io_.restart();
      io_.run();
    }
    // Skips the 10-byte header of an IPv4 reply; an empty payload reads the same as no reply.
    return n < 10 ? "" : std::string(buf.begin() + 10, buf.begin() + static_cast<std::ptrdiff_t>(n));
  }
  std::string RoundTrip(uint16_t port, std::string_view payload) {
    Send(port, {reinterpret_cast<const uint8_t*>(payload.data()), payload.size()});
    return Receive();
  }
  void EndControl() { control_.close(); }

  // The first member, so destroyed last: coroutines the runtime still holds may refer to it.
  EchoDispatcher dispatcher;

 private:
  Runtime runtime_;
  tcp::acceptor acceptor_;
  asio::io_context io_;
  tcp::socket control_{io_};
  udp::socket client_{io_, udp::endpoint(kLoopback, 0)};
  udp::endpoint relay_;
};

bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

InboundConfig socksConfig() {
  InboundConfig c;
  c.tag = "socks";
  c.protocol = "socks";
  c.udp = true;
  return c;
}

TEST(SocksUdp, AnIdleFlowEndsWhileTheOthersAndTheAssociationLiveOn) {
  FakeClock clock;
  InboundConfig config = socksConfig();
  Association a(config, clock);
  EXPECT_EQ(a.RoundTrip(1001, "a1"), "a1");
  EXPECT_EQ(a.RoundTrip(1002, "b1"), "b1");
  clock.WaitForWaiters(1);
  // With T for the idle timeout, both flows start at 0. At T-1 s only 1002 is used again, so at
  // T+1 s flow 1001 has been idle too long and 1002 for just 2 s.
  clock.Advance(kUdpIdleTimeout - 1s);
  EXPECT_EQ(a.RoundTrip(1002, "b2"), "b2");
  EXPECT_EQ(a.dispatcher.closed.load(), 0);

  clock.Advance(2s);
  ASSERT_TRUE(eventually([&] { return a.dispatcher.closed.load() == 1; }));
  EXPECT_EQ(a.RoundTrip(1001, "a2"), "a2");  // a new flow
  EXPECT_EQ(a.RoundTrip(1002, "b3"), "b3");  // the same flow
  auto flows = a.dispatcher.Flows();
  ASSERT_EQ(flows.size(), 3u);
  EXPECT_EQ(flows[2].destination, "127.0.0.1:1001");

  // The others end in turn once idle; the association stays.
  clock.WaitForWaiters(1);
  // Both flows were last used at T+1 s: they are idle for T-1 s after this step and for T+1 s
  // after the next, which takes the count from 1 to 3.
  clock.Advance(kUdpIdleTimeout - 1s);
  EXPECT_EQ(a.dispatcher.closed.load(), 1);
  clock.WaitForWaiters(1);
  clock.Advance(2s);
  ASSERT_TRUE(eventually([&] { return a.dispatcher.closed.load() == 3; }));
  EXPECT_EQ(a.RoundTrip(1002, "b4"), "b4");
  a.EndControl();
  EXPECT_TRUE(eventually([&] { return a.dispatcher.closed.load() == 4; }));
}

TEST(SocksUdp, AFlowWithRepliesOnlyIsNotIdle) {
  FakeClock clock;
  InboundConfig config = socksConfig();
  Association a(config, clock);
  EXPECT_EQ(a.RoundTrip(1001, "ask"), "ask");
  clock.WaitForWaiters(1);
  clock.Advance(kUdpIdleTimeout - 1s);
  // The reply comes at T-1 s, so at T+1 s the flow has been quiet for 2 s although the client last
  // sent T+1 s ago.
  a.dispatcher.Push(0, "pushed");
  EXPECT_EQ(a.Receive(), "pushed");
  clock.Advance(2s);
  // The check ran and found the flow alive: it waits for the flow again.
  ASSERT_TRUE(eventually([&] { return clock.Waiters() == 1; }));
  EXPECT_EQ(a.dispatcher.closed.load(), 0);
  clock.Advance(kUdpIdleTimeout);
  EXPECT_TRUE(eventually([&] { return a.dispatcher.closed.load() == 1; }));
}

TEST(SocksUdp, SniffsQuicBeforeTheFlowIsOpenedAndSendsEveryDatagramOn) {
  FakeClock clock;
  InboundConfig config = socksConfig();
  config.sniffing = {.enabled = true, .quic = true, .route_only = true};
  Association a(config, clock);
  const std::vector<uint8_t> dcid{8, 7, 6, 5, 4, 3, 2, 1};
  auto hello = quic_testing::ClientHello("pq.example", 1216 + 32);
  std::span<const uint8_t> h(hello);
  // The split at byte 700 leaves neither datagram with the whole ClientHello, so the domain is
  // found only if both are sniffed before the flow opens.
  auto first = quic_testing::Initial(kQuicVersion1, dcid, 0, quic_testing::CryptoFrame(0, h.first(700)));
  auto second = quic_testing::Initial(kQuicVersion1, dcid, 1, quic_testing::CryptoFrame(700, h.subspan(700)));
  auto text = [](const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); };

  a.Send(443, first);
  a.Send(443, second);
  EXPECT_EQ(a.Receive(), text(first));
  EXPECT_EQ(a.Receive(), text(second));
  EXPECT_EQ(a.RoundTrip(53, "not quic"), "not quic");
  // A ClientHello whose rest never comes: the flow opens unsniffed after
  // the wait, with its datagram.
  a.Send(8443, first);
  // kUdpSniffWait runs on a steady_timer, not on the FakeClock, so its 300 ms pass in real time,
  // within Receive's 5 s.
  EXPECT_EQ(a.Receive(), text(first));

  auto flows = a.dispatcher.Flows();
  ASSERT_EQ(flows.size(), 3u);
  EXPECT_EQ(flows[0].destination, "127.0.0.1:443");
  EXPECT_EQ(flows[0].protocol, "quic");
  EXPECT_EQ(flows[0].domain, "pq.example");
  EXPECT_EQ(flows[1].destination, "127.0.0.1:53");
  EXPECT_EQ(flows[1].protocol, "");
  EXPECT_EQ(flows[2].destination, "127.0.0.1:8443");
  EXPECT_EQ(flows[2].protocol, "");
}

}  // namespace
}  // namespace orlix::engine
