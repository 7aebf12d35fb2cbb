/*
 * Runs a real proxy on loopback against a fake WebSocket front and a fake data centre, and checks
 * what clients, both fakes and the log see. The fixture owns the certificate authority, the data
 * centre, the proxy and the captured log, while a test makes its own front and hands it to
 * StartProxy. Client is a blocking socket that encrypts, frames and decodes like the desktop
 * application; the fakes echo its packets, so getting the same payload back proves both
 * directions. Worker threads run alongside the test thread, so the log is locked and effects a
 * client can't observe directly are polled with Eventually.
 */
#include "service/tgws/proxy.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "common/crypto/encoding.h"
#include "common/crypto/random.h"
#include "common/log.h"
#include "service/tgws/asio.h"
#include "service/tgws/splitter.h"
#include "testing/certs/certs.h"
#include "testing/tgfake/obfs.h"
#include "testing/tgfake/servers.h"

namespace orlix::tgws {
namespace {

using namespace std::chrono_literals;

// Proxy and Client share this by default, so their handshake keys agree. The wrong-secret case
// changes a single bit of a copy.
const Secret kSecret = {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x07, 0x18, 0x29, 0x3a, 0x4b, 0x5c, 0x6d, 0x7e, 0x8f, 0x90};

// Binding to port 0 lets the system choose. The acceptor closes on return, so the number is free
// but not reserved; tests therefore connect to what Port() reports, not to the number they asked
// for.
int FreePort() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// The Telegram desktop client's side, over a real socket.
class Client {
 public:
  // Connects and sends the handshake at once, so a test can go straight to Send. A padded client
  // reads its answers with the intermediate reader: both framings begin with a four-byte length
  // word, and the WebSocket bridge relays a padded session as intermediate.
  Client(int port, uint32_t proto, int16_t dcValue, const Secret& secret = kSecret)
      : session_(tgfake::NewClient(secret, proto, dcValue)),
        proto_(proto),
        reader_(proto == tgfake::kAbridged ? tgfake::kAbridged : tgfake::kIntermediate) {
    s_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)));
    // A broken proxy fails the test instead of hanging it. Generous: a
    // 16 MiB echo under Wine on a busy machine has taken more than 5 s.
#ifdef _WIN32
    DWORD ms = 30000;
    // Windows takes this option as a DWORD of milliseconds, other platforms as a timeval; both are
    // set to 30 seconds.
    setsockopt(s_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
#else
    timeval tv{30, 0};
    setsockopt(s_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
#endif
    asio::write(s_, asio::buffer(session_.hello));
  }

  // Takes bytes that are already framed and encrypts its own copy in place. The cipher's position
  // moves on with every call, so calls must follow stream order, but a cut may fall anywhere, even
  // inside a packet.
  void SendRaw(Bytes plain) {
    session_.enc.ApplyInPlace(plain);
    asio::write(s_, asio::buffer(plain));
  }
  void Send(const Bytes& payload, size_t padding = 0) { SendRaw(tgfake::EncodePacket(proto_, payload, padding)); }

  // The next packet's payload; empty when the connection ended first.
  Bytes Receive() {
    // One read can bring several packets or only part of one. Extra packets wait in pending_ for
    // later calls, and the reader keeps a partial one until more bytes arrive.
    while (pending_.empty()) {
      uint8_t buf[65536];
      boost::system::error_code ec;
      size_t n = s_.read_some(asio::buffer(buf), ec);
      if (ec) return {};
      std::span<uint8_t> data(buf, n);
      // Each chunk is decrypted exactly once, in arrival order, before framing is looked at; the
      // stream cipher would lose its place otherwise.
      session_.dec.ApplyInPlace(data);
      auto packets = reader_.Feed(data);
      if (!packets) return {};
      for (auto& p : *packets) pending_.push_back(std::move(p));
    }
    Bytes p = std::move(pending_.front());
    pending_.erase(pending_.begin());
    return p;
  }

  // True when the proxy closed the connection (without sending anything).
  bool Closed() {
    // Blocks until a byte or an end arrives; a byte leaves ec clear and gives false. A reset
    // counts as closed too, since closing a socket that still has unread input can send a reset
    // instead of an orderly end.
    uint8_t b;
    boost::system::error_code ec;
    s_.read_some(asio::buffer(&b, 1), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }

  tcp::socket& Socket() { return s_; }

 private:
  // Declared before s_, which is built on it and must be destroyed first.
  asio::io_context io_;
  tcp::socket s_{io_};
  tgfake::ClientSession session_;
  uint32_t proto_;
  tgfake::PacketReader reader_;
  std::vector<Bytes> pending_;
};

// A pattern that depends on seed and position: seed 1 gives 2, 33, 64 and so on, modulo 256.
// Packets with different seeds differ in every byte, so a swapped or shifted answer is noticed.
Bytes Payload(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 31 + 1);
  return b;
}

// The names the front's certificate covers. They must match the patterns set in Up, or the TLS
// check fails and the session quietly goes direct.
const std::vector<std::string> kHosts = {"kws2.tg.test", "kws2-1.tg.test", "kws4.tg.test", "front.test"};

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The proxy logs from its worker threads, hence the lock here and in Log().
    log::SetSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      log_ += line;
    });
  }
  void TearDown() override {
    // The proxy goes first: its destructor joins the worker threads, so none can still call the
    // sink, which uses this fixture, while it is being replaced.
    proxy_.reset();
    log::SetSink({});
  }

  Upstream Up(const tgfake::FakeWsFront* ws) {
    Upstream u;
    // DC 203 has a direct address but no front, so it skips the WebSocket. A DC in neither map,
    // such as 7, is refused as unknown.
    u.direct = {{2, "127.0.0.1"}, {4, "127.0.0.1"}, {203, "127.0.0.1"}};
    u.wsFront = {{2, "127.0.0.1"}, {4, "127.0.0.1"}};
    u.directPort = dc_.Port();
    // A port nobody listens on when there is no WebSocket front.
    u.wsPort = ws ? ws->Port() : FreePort();
    // With these patterns a media session for DC 2 tries kws2-1.tg.test first, then kws2.tg.test.
    u.wsHost = "kws%d.tg.test";
    u.wsMediaHost = "kws%d-1.tg.test";
    u.frontingHost = "front.test";
    u.rootsPem = ca_.CertPem();
    // Leaves the test authority as the only trusted root, so the result doesn't depend on the
    // machine's certificates.
    u.systemRoots = false;
    return u;
  }

  // The reference stays valid until TearDown or another StartProxy call. The error is read only
  // when the check fails.
  Proxy& StartProxy(const tgfake::FakeWsFront* ws) {
    proxy_ = std::make_unique<Proxy>(kSecret, FreePort(), Up(ws));
    auto r = proxy_->Start();
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    return *proxy_;
  }

  tgfake::WsOptions WsOpts() { return {.cert = ca_.Issue(kHosts)}; }

  std::string Log() {
    std::lock_guard lock(mu_);
    return log_;
  }
  bool Logged(const std::string& s) { return Log().find(s) != std::string::npos; }

  testing::TestCa ca_;
  tgfake::FakeDc dc_;
  std::unique_ptr<Proxy> proxy_;
  // This mutex and log_ come after proxy_ and would be destroyed before it, so TearDown has to end
  // the proxy explicitly.
  std::mutex mu_;
  std::string log_;
};

// Polls for about five seconds (500 waits of 10 ms), then checks one last time.
template <class Pred>
bool Eventually(Pred pred) {
  for (int i = 0; i < 500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

TEST_F(ProxyTest, WebSocketPathForEveryTransport) {
  tgfake::WsOptions o = WsOpts();
  o.fragmentAndPing = true;  // answers arrive fragmented with a ping inside
  tgfake::FakeWsFront ws(o);
  Proxy& p = StartProxy(&ws);

  struct Case {
    uint32_t proto;
    uint32_t relayProto;
  };
  // The padded client must appear at the front as intermediate, because the bridge strips the
  // padding and announces the tag without it.
  const Case cases[] = {{tgfake::kAbridged, tgfake::kAbridged},
                        {tgfake::kIntermediate, tgfake::kIntermediate},
                        {tgfake::kPadded, tgfake::kIntermediate}};
  for (const auto& c : cases) {
    Client client(p.Port(), c.proto, 2);
    // Encrypted-message sizes (24 + 16k), so the padding is recognisable.
    const Bytes small = Payload(24 + 16, 1), big = Payload(24 + 16 * 5000, 2);
    // Several packets in one write, and one packet split over two writes.
    Bytes two = tgfake::EncodePacket(c.proto, small, c.proto == tgfake::kPadded ? 7 : 0);
    Bytes second = tgfake::EncodePacket(c.proto, big, c.proto == tgfake::kPadded ? 15 : 0);
    // The first write holds all of the small packet and 100 bytes of the big one, so the proxy
    // must forward the first and keep the rest until the second write completes it.
    two.insert(two.end(), second.begin(), second.begin() + 100);
    client.SendRaw(two);
    client.SendRaw(Bytes(second.begin() + 100, second.end()));
    EXPECT_EQ(client.Receive(), small);
    EXPECT_EQ(client.Receive(), big);
  }
  // Clients ran one after another, so session i belongs to case i.
  auto seen = ws.Sessions();
  ASSERT_EQ(seen.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].proto, cases[i].relayProto);
    EXPECT_EQ(seen[i].dcValue, 2);
    EXPECT_EQ(seen[i].host, "kws2.tg.test");
    EXPECT_EQ(seen[i].sni, "kws2.tg.test");
    EXPECT_EQ(seen[i].path, "/apiws");
    EXPECT_EQ(seen[i].subprotocol, "binary");
  }
  EXPECT_EQ(ws.Violations(), 0);
  // No session here means no case fell back to TCP, which would have echoed just as well.
  EXPECT_TRUE(dc_.Sessions().empty());
  EXPECT_FALSE(ws.Pongs().empty());
  for (const auto& pong : ws.Pongs()) EXPECT_EQ(pong, "mid");
  EXPECT_TRUE(Logged("tgws: DC2 media=false via websocket"));
  EXPECT_FALSE(Logged(crypto::HexEncode(kSecret))) << "the secret is never logged";
}

TEST_F(ProxyTest, BurstsKeepOneMessagePerPacketUpToTheLimit) {
  tgfake::FakeWsFront ws(WsOpts());
  Proxy& p = StartProxy(&ws);
  for (uint32_t proto : {tgfake::kIntermediate, tgfake::kPadded}) {
    Client client(p.Port(), proto, 2);
    const bool padded = proto == tgfake::kPadded;
    // Hundreds of packets in one write leave as batches of frames, still one
    // message per packet; the largest makes a 16 MiB message each way (the
    // echo adds its 4-byte length word).
    std::vector<Bytes> payloads;
    // Sizes run from 24 to 120 bytes. The seed wraps after 256 packets, but the size then differs:
    // packet 0 has 24 bytes, packet 256 has 88.
    for (int i = 0; i < 300; ++i) payloads.push_back(Payload(24 + 16 * (i % 7), static_cast<uint8_t>(i)));
    // The padded size leaves room for the length word and up to 15 padding bytes, and keeps the 24
    // + 16k form. With a 16 MiB limit that is 16777192 bytes; adding 4 and 15 gives 16777211, just
    // within it.
    payloads.push_back(Payload(padded ? 24 + 16 * ((kMaxPacket - 4 - 15 - 24) / 16) : kMaxPacket - 4, 7));
    payloads.push_back(Payload(24, 8));
    Bytes burst;
    for (size_t i = 0; i < payloads.size(); ++i) {
      // Padding cycles through every length from 0 to 15.
      const Bytes packet = tgfake::EncodePacket(proto, payloads[i], padded ? i % 16 : 0);
      burst.insert(burst.end(), packet.begin(), packet.end());
    }
    client.SendRaw(burst);
    for (size_t i = 0; i < payloads.size(); ++i) ASSERT_EQ(client.Receive(), payloads[i]) << i;
  }
  EXPECT_EQ(ws.Violations(), 0);
}

TEST_F(ProxyTest, ClientCloseSendsTheUnframedRest) {
  tgfake::FakeWsFront ws(WsOpts());
  Proxy& p = StartProxy(&ws);
  Client client(p.Port(), tgfake::kAbridged, 2);
  Bytes stream = tgfake::EncodePacket(tgfake::kAbridged, Payload(8, 1));
  const size_t whole = stream.size();
  const Bytes next = tgfake::EncodePacket(tgfake::kAbridged, Payload(40, 2));
  // Only nine bytes of the second packet go out, so it can't be framed yet.
  stream.insert(stream.end(), next.begin(), next.begin() + 9);
  client.SendRaw(stream);
  EXPECT_EQ(client.Receive(), Payload(8, 1));
  EXPECT_EQ(ws.Received(), whole) << "the incomplete packet waits";
  // Closing just the send side gives the proxy's read an end of file. Its loop then stops with an
  // error code set, and what is left in its buffer goes out as a final message.
  client.Socket().shutdown(tcp::socket::shutdown_send);
  EXPECT_TRUE(Eventually([&] { return ws.Received() == stream.size(); })) << "and goes when the client ends";
}

TEST_F(ProxyTest, DirectPathCases) {
  tgfake::FakeWsFront ws(WsOpts());
  Proxy& p = StartProxy(&ws);
  struct Case {
    const char* name;
    uint32_t proto;
    int16_t value;
    int16_t relayValue;
  };
  // Values beyond 10000 mark test DCs, which skip the WebSocket even though 2 and 4 have fronts.
  // So -10004 becomes DC 4 with the media flag, relayed as -4.
  const Case cases[] = {
      {"DC 203 has no WebSocket front", tgfake::kIntermediate, 203, 203},
      {"test DC goes direct without the offset", tgfake::kAbridged, 10002, 2},
      {"test media DC", tgfake::kPadded, -10004, -4},
  };
  for (const auto& c : cases) {
    Client client(p.Port(), c.proto, c.value);
    const Bytes payload = Payload(64, 9);
    client.Send(payload);
    EXPECT_EQ(client.Receive(), payload) << c.name;
  }
  auto seen = dc_.Sessions();
  ASSERT_EQ(seen.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].dcValue, cases[i].relayValue) << cases[i].name;
    EXPECT_EQ(seen[i].proto, cases[i].proto) << cases[i].name << ": the client's own tag goes direct";
  }
  EXPECT_TRUE(ws.Sessions().empty());
}

TEST_F(ProxyTest, FailingWebSocketFallsBackToDirect) {
  tgfake::WsOptions o = WsOpts();
  // TLS succeeds and only the upgrade is refused, so every combination of name and mode gets
  // tried.
  o.status = 403;
  tgfake::FakeWsFront ws(o);
  Proxy& p = StartProxy(&ws);
  // The negative value asks for the media side of DC 2, which has two host names.
  Client client(p.Port(), tgfake::kPadded, -2);
  const Bytes payload = Payload(40, 3);
  client.Send(payload);
  EXPECT_EQ(client.Receive(), payload);
  // Both names of a media connection, each in both modes.
  EXPECT_EQ(ws.Hellos(), (std::vector<std::string>{"kws2-1.tg.test", "front.test", "kws2.tg.test", "front.test"}));
  EXPECT_TRUE(Logged("tgws: ws kws2-1.tg.test via 127.0.0.1 fronted=false: upgrade: 403 Forbidden"));
  EXPECT_TRUE(Logged("tgws: ws kws2.tg.test via 127.0.0.1 fronted=true: upgrade: 403 Forbidden"));
  ASSERT_EQ(dc_.Sessions().size(), 1u);
  EXPECT_EQ(dc_.Sessions()[0].dcValue, -2);
  EXPECT_EQ(dc_.Sessions()[0].proto, tgfake::kPadded);
}

TEST_F(ProxyTest, RemembersTheFrontedMode) {
  tgfake::WsOptions o = WsOpts();
  // The front accepts only the fronted server name, so the plain try fails during TLS.
  o.acceptSni = {"front.test"};
  tgfake::FakeWsFront ws(o);
  Proxy& p = StartProxy(&ws);
  // The first client has its echo before the second connects, so the working mode is already
  // stored by then.
  for (int i = 0; i < 2; ++i) {
    Client client(p.Port(), tgfake::kIntermediate, 4);
    const Bytes payload = Payload(28, static_cast<uint8_t>(i));
    client.Send(payload);
    EXPECT_EQ(client.Receive(), payload);
  }
  // The first connection learns that only the fronted name works; the second starts with it.
  EXPECT_EQ(ws.Hellos(), (std::vector<std::string>{"kws4.tg.test", "front.test", "front.test"}));
  ASSERT_EQ(ws.Sessions().size(), 2u);
  EXPECT_EQ(ws.Sessions()[1].host, "kws4.tg.test") << "the certificate and Host stay the WebSocket host's";
}

TEST_F(ProxyTest, CertificateForAnotherHostIsRefused) {
  tgfake::WsOptions o;
  // The issuer is trusted and only the name is wrong, which isolates the host name check. The
  // fronted try fails as well, because the certificate is compared with the WebSocket host in both
  // modes.
  o.cert = ca_.Issue({"elsewhere.test"});
  tgfake::FakeWsFront ws(o);
  Proxy& p = StartProxy(&ws);
  Client client(p.Port(), tgfake::kIntermediate, 2);
  client.Send(Payload(12, 1));
  EXPECT_EQ(client.Receive(), Payload(12, 1));
  EXPECT_TRUE(ws.Sessions().empty());
  EXPECT_EQ(dc_.Sessions().size(), 1u);
  EXPECT_TRUE(Logged("tgws: ws kws2.tg.test via 127.0.0.1 fronted=false: tls: certificate of kws2.tg.test"));
}

TEST_F(ProxyTest, ServerCloseEndsTheSession) {
  tgfake::FakeWsFront ws(WsOpts());
  Proxy& p = StartProxy(&ws);
  Client client(p.Port(), tgfake::kAbridged, 2);
  client.Send(Payload(8, 1));
  // The echo proves the bridge is up before the front closes it.
  ASSERT_EQ(client.Receive(), Payload(8, 1));
  ws.CloseAll();
  EXPECT_TRUE(client.Closed());
  EXPECT_TRUE(Eventually([&] { return ws.Open() == 0; }));
}

TEST_F(ProxyTest, StopClosesLiveBridgesAndStartServesAgain) {
  tgfake::FakeWsFront ws(WsOpts());
  Proxy& p = StartProxy(&ws);
  const int port = p.Port();
  Client viaWs(port, tgfake::kIntermediate, 2);
  Client direct(port, tgfake::kIntermediate, 203);
  for (Client* c : {&viaWs, &direct}) {
    // An exchange on each connection makes sure Stop meets two running bridges, one of each kind.
    c->Send(Payload(16, 4));
    ASSERT_EQ(c->Receive(), Payload(16, 4));
  }
  p.Stop();
  EXPECT_FALSE(p.Running());
  EXPECT_TRUE(viaWs.Closed());
  EXPECT_TRUE(direct.Closed());
  // Stop waits for the client sockets to close, but the WebSocket's close is only queued on its
  // own strand and the fakes notice later, so this is polled.
  EXPECT_TRUE(Eventually([&] { return ws.Open() == 0 && dc_.Open() == 0; }));

  ASSERT_TRUE(p.Start().has_value());
  EXPECT_EQ(p.Port(), port) << "the port is free again once Stop returns";
  Client again(port, tgfake::kIntermediate, 2);
  again.Send(Payload(16, 5));
  EXPECT_EQ(again.Receive(), Payload(16, 5));
}

TEST_F(ProxyTest, BusyPortMovesToTheNextFree) {
  asio::io_context io;
  const int wanted = FreePort();
  tcp::acceptor busy(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(wanted)));
  Proxy p(kSecret, wanted, Up(nullptr));
  int told = 0;
  // Runs while the proxy's lock is held: calling Port() or Link() in here would deadlock.
  p.OnPort = [&](int port) { told = port; };
  ASSERT_TRUE(p.Start().has_value());
  EXPECT_GT(p.Port(), wanted);
  // Thirty ports are tried, counting the wanted one: for 40000 the last is 40029.
  EXPECT_LT(p.Port(), wanted + 30);
  EXPECT_EQ(told, p.Port());
  EXPECT_TRUE(Logged(Sprintf("tgws: port %d busy, using %d", wanted, p.Port())));
  EXPECT_TRUE(Logged(Sprintf("tgws: listening on 127.0.0.1:%d", p.Port())));
  EXPECT_EQ(p.Link(), Sprintf("tg://proxy?server=127.0.0.1&port=%d&secret=dd%s", p.Port(), crypto::HexEncode(kSecret)));
  // A second Start changes nothing.
  ASSERT_TRUE(p.Start().has_value());
  EXPECT_EQ(told, p.Port());
}

TEST_F(ProxyTest, HostileClientsAreClosed) {
  tgfake::FakeWsFront ws(WsOpts());
  Proxy& p = StartProxy(&ws);
  struct Case {
    const char* name;
    std::function<void(int port)> run;
  };
  auto garbage = [](int port, size_t n) {
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)));
    asio::write(s, asio::buffer(*crypto::RandomBytes(n)));
    // Fewer than 64 bytes can't fill the first packet. Ending the send side makes the proxy's read
    // fail at once instead of waiting for its ten-second limit.
    if (n < 64) s.shutdown(tcp::socket::shutdown_send);
    uint8_t b;
    boost::system::error_code ec;
    s.read_some(asio::buffer(&b, 1), ec);
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  };
  const Case cases[] = {
      {"random bytes", [&](int port) { garbage(port, 4096); }},
      {"partial first packet", [&](int port) { garbage(port, 30); }},
      {"wrong secret",
       [&](int port) {
         Secret other = kSecret;
         // One flipped bit is enough: the keys derived from the secret no longer match, so the
         // handshake decrypts to nonsense.
         other[15] ^= 0x80;
         Client c(port, tgfake::kIntermediate, 2, other);
         EXPECT_TRUE(c.Closed());
       }},
      {"unknown DC",
       [&](int port) {
         Client c(port, tgfake::kIntermediate, 7);
         EXPECT_TRUE(c.Closed());
       }},
      {"zero length word",
       [&](int port) {
         Client c(port, tgfake::kIntermediate, 2);
         c.SendRaw({0, 0, 0, 0, 1, 2, 3, 4});
         EXPECT_TRUE(c.Receive().empty());
       }},
      {"length word 2^31",
       [&](int port) {
         Client c(port, tgfake::kIntermediate, 2);
         // The word is little-endian, so these bytes read 0x80000000, the case where a signed
         // 32-bit length would turn negative.
         c.SendRaw({0, 0, 0, 0x80, 1, 2, 3, 4});
         EXPECT_TRUE(c.Receive().empty());
       }},
      {"padded packet above 16 MiB",
       [&](int port) {
         Client c(port, tgfake::kPadded, 2);
         // Reads as 0x01000001, or 16777217, one above 16 MiB. No payload follows, so the proxy
         // has to refuse on the length word alone.
         c.SendRaw({1, 0, 0, 1});
         EXPECT_TRUE(c.Closed());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.run(p.Port());
  }
  EXPECT_TRUE(Logged("tgws: bad handshake (wrong secret or protocol)"));
  EXPECT_TRUE(Logged("tgws: unknown DC 7"));
  // Still serving.
  Client ok(p.Port(), tgfake::kIntermediate, 2);
  // The same proxy served all the cases above, so this shows that a bad client costs only its own
  // connection.
  ok.Send(Payload(12, 1));
  EXPECT_EQ(ok.Receive(), Payload(12, 1));
}

TEST_F(ProxyTest, DirectConnectFailureIsLogged) {
  Upstream u = Up(nullptr);
  // Nothing listens on this port, so the connection attempt fails; DC 203 gets there without
  // trying a WebSocket first.
  u.directPort = FreePort();
  Proxy p(kSecret, FreePort(), u);
  ASSERT_TRUE(p.Start().has_value());
  Client c(p.Port(), tgfake::kIntermediate, 203);
  EXPECT_TRUE(c.Closed());
  // The match stops before the port and the system's error text, which vary between runs and
  // platforms.
  EXPECT_TRUE(Eventually([&] { return Logged("tgws: DC203 direct failed: dial tcp 127.0.0.1:"); })) << Log();
}

}  // namespace
}  // namespace orlix::tgws
