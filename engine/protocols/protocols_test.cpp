// Codecs, configuration parsing, and outbounds facing servers that break
// their protocol.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include <utility>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "common/crypto/encoding.h"
#include "common/json.h"
#include "engine/protocols/address_codec.h"
#include "engine/protocols/mux_packet.h"
#include "engine/protocols/protocols.h"
#include "engine/protocols/shadowsocks_codec.h"
#include "engine/protocols/vmess_codec.h"

namespace orlix::engine::protocols {
namespace {

using json::Value;

// Both encodings must report how many bytes they took up, because callers find the payload
// straight after the address by that size.
TEST(AddressCodec, BothFormsRoundTripAndRejectBadInput) {
  const Address addrs[] = {Address::FromHost("10.1.2.3"), Address::FromHost("2001:db8::1"),
                           Address::FromHost("example.com")};
  for (const Address& a : addrs) {
    std::vector<uint8_t> socks, port_first;
    AppendSocksAddress(socks, a, 443);
    AppendPortFirstAddress(port_first, a, 443);
    auto p1 = ParseSocksAddress(socks);
    auto p2 = ParsePortFirstAddress(port_first);
    ASSERT_TRUE(p1 && p2) << a.Host();
    EXPECT_EQ(p1->address, a);
    EXPECT_EQ(p2->address, a);
    EXPECT_EQ(p1->port, 443);
    EXPECT_EQ(p1->size, socks.size());
    EXPECT_EQ(p2->size, port_first.size());
    // Starts as true so that the check below proves the parser cleared it. Dropping the last byte
    // cuts the port in half, which more input could still mend.
    bool complete = true;
    EXPECT_FALSE(ParseSocksAddress(std::span(socks).first(socks.size() - 1), &complete));
    EXPECT_FALSE(complete);
  }
  // The first entry has the unknown address type 9. The second is a domain (type 3) of length
  // zero, followed by port 80.
  const std::vector<uint8_t> bad[] = {{9, 1, 2, 3, 4, 0, 80}, {3, 0, 0, 80}};
  for (const auto& b : bad) {
    // Starts as false here: these inputs are wrong however many bytes follow, so the parser must
    // report them as complete and the caller must not wait for more.
    bool complete = false;
    EXPECT_FALSE(ParseSocksAddress(b, &complete));
    EXPECT_TRUE(complete);
  }
  // A domain's length travels in one byte, so 255 is the longest. A length of 256 would wrap to 0,
  // hence the demand for an exception.
  std::vector<uint8_t> out;
  EXPECT_THROW(AppendSocksAddress(out, Address{std::string(256, 'a'), {}}, 1), std::exception);
}

TEST(Shadowsocks, KeysMatchOpenSslAndChunksAuthenticate) {
  // `openssl enc -k "correct horse" -P -nosalt -md md5` prints the same key.
  EXPECT_EQ(crypto::HexEncode(shadowsocks::MasterKey("correct horse", 32)),
            "3cae2a214debb0c8cc5f15229fbcc18a8ace33bdac244269f1a356b6733e4cf5");
  // The short key is the first 16 bytes of the long one, since each MD5 block depends only on the
  // blocks before it.
  EXPECT_EQ(crypto::HexEncode(shadowsocks::MasterKey("correct horse", 16)), "3cae2a214debb0c8cc5f15229fbcc18a");

  for (const char* name : {"aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305"}) {
    auto m = *shadowsocks::FindMethod(name);
    auto master = shadowsocks::MasterKey("pw", m.key_size);
    // The salt is as long as the key. Both ends need the same one, as the cipher key is derived
    // from it.
    std::vector<uint8_t> salt(m.key_size, 7);
    auto sealer = shadowsocks::ChunkCipher::New(m, master, salt);
    auto opener = shadowsocks::ChunkCipher::New(m, master, salt);
    ASSERT_TRUE(sealer && opener);
    std::vector<uint8_t> wire;
    // One small chunk and one of the largest size. Sealing both with one cipher checks that the
    // two sides' nonces move on in step from chunk to chunk.
    std::vector<uint8_t> a(100, 1), b(shadowsocks::ChunkCipher::kMaxPayload, 2);
    sealer->Seal(a, wire);
    sealer->Seal(b, wire);
    size_t at = 0;
    for (const auto* plain : {&a, &b}) {
      // The opened length counts plain bytes only, so the payload on the wire is 16 bytes longer
      // for its tag.
      auto n = opener->OpenLength(std::span(wire).subspan(at, shadowsocks::ChunkCipher::kLengthSize));
      ASSERT_TRUE(n) << name;
      ASSERT_EQ(*n, plain->size());
      at += shadowsocks::ChunkCipher::kLengthSize;
      // OpenPayload decrypts in place, so afterwards the start of this span holds the plain text
      // and its last 16 bytes mean nothing.
      auto payload = std::span(wire).subspan(at, *n + 16);
      ASSERT_TRUE(opener->OpenPayload(payload));
      EXPECT_TRUE(std::equal(plain->begin(), plain->end(), payload.begin()));
      at += *n + 16;
    }
    // A flipped bit, or chunks out of order, do not authenticate.
    std::vector<uint8_t> again;
    // A fresh pair, because the nonces of the first one have already moved past the first chunk.
    auto s2 = shadowsocks::ChunkCipher::New(m, master, salt);
    auto o2 = shadowsocks::ChunkCipher::New(m, master, salt);
    s2->Seal(a, again);
    // Byte 3 lies in the tag of the sealed length (2 bytes of length, then 16 of tag), so the
    // damage shows before any payload is read.
    again[3] ^= 1;
    EXPECT_FALSE(o2->OpenLength(std::span(again).first(shadowsocks::ChunkCipher::kLengthSize)));

    auto packet = shadowsocks::SealPacket(m, master, a);
    ASSERT_TRUE(packet);
    // The result is a span into `packet` itself, which has to stay alive and unchanged while
    // `opened` is read.
    auto opened = shadowsocks::OpenPacket(m, master, *packet);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), opened->begin(), opened->end()));
    (*packet)[packet->size() - 1] ^= 1;
    EXPECT_FALSE(shadowsocks::OpenPacket(m, master, *packet));
    // A salt and 15 bytes is one byte less than a salt and a tag, the smallest size OpenPacket
    // accepts.
    EXPECT_FALSE(shadowsocks::OpenPacket(m, master, std::span(*packet).first(m.key_size + 15)));
  }
  EXPECT_FALSE(shadowsocks::FindMethod("rc4-md5"));
}

TEST(Vmess, ChunkCiphersRoundTripWithMaskedLengths) {
  std::array<uint8_t, 16> key{}, iv{};
  key.fill(3);
  iv.fill(5);
  // Overhead() differs with the cipher, so the checks below ask for it instead of assuming a
  // 16-byte tag.
  for (auto sec : {vmess::Security::kAes128Gcm, vmess::Security::kChaCha20Poly1305, vmess::Security::kNone}) {
    vmess::ChunkCipher sealer(sec, key, iv), opener(sec, key, iv);
    std::vector<uint8_t> wire;
    // The smallest, the largest and an empty chunk. VMess marks the end of a stream with an empty
    // chunk, so that one must survive the trip as well.
    std::vector<uint8_t> chunks[] = {std::vector<uint8_t>(1, 9), std::vector<uint8_t>(vmess::ChunkCipher::kMaxPayload, 8), {}};
    for (const auto& c : chunks) sealer.Seal(c, wire);
    size_t at = 0;
    for (const auto& c : chunks) {
      // Unlike the Shadowsocks length, this one includes the overhead, so it is the full size to
      // hand to Open. Lengths must be opened in the order they were sealed, as each has its own
      // mask.
      size_t size = opener.OpenLength(std::span<const uint8_t, 2>(wire.data() + at, 2));
      ASSERT_EQ(size, c.size() + opener.Overhead());
      at += 2;
      auto sealed = std::span(wire).subspan(at, size);
      ASSERT_TRUE(opener.Open(sealed));
      EXPECT_TRUE(std::equal(c.begin(), c.end(), sealed.begin()));
      at += size;
    }
    // Masks differ chunk to chunk: equal sizes give different length fields.
    std::vector<uint8_t> two;
    vmess::ChunkCipher s2(sec, key, iv);
    s2.Seal(chunks[0], two);
    s2.Seal(chunks[0], two);
    // Each frame here is 2 length bytes, 1 data byte and the overhead, so the second length field
    // starts at 3 + Overhead(): at byte 19 when the overhead is 16.
    EXPECT_NE(std::make_pair(two[0], two[1]), std::make_pair(two[3 + s2.Overhead()], two[4 + s2.Overhead()]));
  }
}

TEST(Mux, FramesCarryNewThenKeepWithAddresses) {
  std::vector<uint8_t> out;
  Destination to{Address::FromHost("1.2.3.4"), 53, Network::kUdp};
  std::vector<uint8_t> payload = {0xAA, 0xBB};
  // The meta length covers session to address, 2 + 1 + 1 + 1 + 2 + 1 + 4 = 12 bytes. The data
  // length and the data come after it and are not counted.
  AppendMuxFrame(out, true, to, payload);
  // meta length, session 0, New, data, UDP, port 53, IPv4 1.2.3.4, data length, data
  std::vector<uint8_t> want = {0, 12, 0, 0, 1, 1, 2, 0, 53, 1, 1, 2, 3, 4, 0, 2, 0xAA, 0xBB};
  EXPECT_EQ(out, want);
  // AppendMuxFrame adds to what the vector holds, so the index below is right only if the vector
  // starts empty.
  out.clear();
  AppendMuxFrame(out, false, to, payload);
  // Two bytes of meta length and two of session come first, which puts the status at index 4.
  EXPECT_EQ(out[4], 2);  // Keep
}

TEST(ParseServer, ErrorsNameTheirLocation) {
  struct Bad {
    std::string json;
    std::string error;
  };
  // The case with port 70000 also has a bad user id, so it fixes an order too: the port is checked
  // before the users.
  const Bad cases[] = {
      {R"({"protocol":"vless","settings":{"vnext":{}}})", "outbounds[3].settings.vnext: expected a list"},
      {R"({"protocol":"vless","settings":{"vnext":[]}})", "outbounds[3].settings.vnext: empty"},
      {R"({"protocol":"vless","settings":{"vnext":[{"address":"a","port":70000,"users":[{"id":"x"}]}]}})",
       "outbounds[3].settings.vnext[0].port: expected a port number (1-65535)"},
      {R"({"protocol":"vless","settings":{"vnext":[{"address":"a","port":1,"users":[{"id":"x"}]}]}})",
       "outbounds[3].settings.vnext[0].users[0].id: not a UUID"},
      {R"({"protocol":"vless","settings":{"vnext":[{"address":"a","port":1,"users":[{"id":"b831381d-6324-4d53-ad4f-8cda48b30811","flow":"xtls-rprx-vision"}]}]}})",
       "outbounds[3].settings.vnext[0].users[0].flow: unsupported flow \"xtls-rprx-vision\""},
      {R"({"protocol":"vmess","settings":{"vnext":[{"address":"a","port":1,"users":[{"id":"b831381d-6324-4d53-ad4f-8cda48b30811","alterId":64}]}]}})",
       "outbounds[3].settings.vnext[0].users[0].alterId: only 0 (AEAD header) is supported"},
      {R"({"protocol":"vmess","settings":{"vnext":[{"address":"a","port":1,"users":[{"id":"b831381d-6324-4d53-ad4f-8cda48b30811","security":"aes-256-cfb"}]}]}})",
       "outbounds[3].settings.vnext[0].users[0].security: unsupported security \"aes-256-cfb\""},
      {R"({"protocol":"shadowsocks","settings":{"servers":[{"address":"a","port":1,"method":"rc4","password":"p"}]}})",
       "outbounds[3].settings.servers[0].method: unsupported method \"rc4\""},
      {R"({"protocol":"trojan","settings":{"servers":[{"address":"a","port":1}]}})",
       "outbounds[3].settings.servers[0].password: missing"},
      {R"({"protocol":"trojan","settings":{"servers":[{"address":"a","port":1,"password":"p"}]},"streamSettings":{"network":"kcp"}})",
       "outbounds[3].streamSettings.network: unsupported transport \"kcp\""},
      {R"({"protocol":"trojan","settings":{"servers":[{"address":"a","port":1,"password":"p"}]},"streamSettings":{"security":"tls","tlsSettings":{"alpn":"h2"}}})",
       "outbounds[3].streamSettings.tlsSettings.alpn: expected a list"},
      {R"({"protocol":"vless","settings":{"vnext":[{"address":"a","port":1,"users":[{"id":"b831381d-6324-4d53-ad4f-8cda48b30811"}]}]},"streamSettings":{"network":"ws","wsSettings":{"headers":{"Host":"a\r\nX: y"}}}})",
       "outbounds[3].streamSettings.wsSettings.headers.Host: invalid header"},
      {R"({"protocol":"http","settings":{"servers":[{"address":"a","port":1,"users":[{"pass":"p"}]}]}})",
       "outbounds[3].settings.servers[0].users[0].user: missing"},
      {R"({"protocol":"socks","settings":"x"})", "outbounds[3].settings: expected an object"},
  };
  for (const Bad& b : cases) {
    auto v = json::Parse(b.json);
    // The text itself must be valid JSON, or the failure would not come from ParseServer.
    ASSERT_TRUE(v) << b.json;
    auto r = ParseServer(*v, "outbounds[3]");
    ASSERT_FALSE(r) << b.json;
    // The whole text is compared, so a change of wording or of the path breaks this test.
    EXPECT_EQ(r.error().Text(), b.error);
  }
  // Besides plain values this covers leniency: an unknown key is passed over, the UUID may be in
  // capitals, the path "ray" gains its leading slash, and the Host header ends up as the WebSocket
  // host.
  auto good = json::Parse(R"({"protocol":"vmess","tag":"x","unknown":1,"settings":{"vnext":[{"address":"example.com","port":443,
    "users":[{"id":"B831381D-6324-4D53-AD4F-8CDA48B30811","security":"chacha20-poly1305","packetEncoding":"xudp"}]}]},
    "streamSettings":{"network":"ws","security":"tls","wsSettings":{"path":"ray","headers":{"Host":"cdn.example"}},
    "tlsSettings":{"serverName":"sni.example","alpn":["http/1.1"]},"sockopt":{"interface":"eth0"}}})");
  auto r = ParseServer(*good, "outbounds[0]");
  ASSERT_TRUE(r) << r.error().Text();
  // The first star unwraps the Result, the second the shared pointer, which `r` keeps alive.
  const ServerConfig& c = **r;
  EXPECT_EQ(c.protocol, Protocol::kVmess);
  EXPECT_EQ(c.address.domain, "example.com");
  EXPECT_EQ(c.vmess_security, vmess::Security::kChaCha20Poly1305);
  EXPECT_EQ(c.packet_encoding, PacketEncoding::kXudp);
  EXPECT_EQ(c.stream.ws.path, "/ray");
  EXPECT_EQ(c.stream.ws.host, "cdn.example");
  EXPECT_EQ(c.stream.tls.server_name, "sni.example");
  EXPECT_TRUE(IsServerProtocol("shadowsocks"));
  EXPECT_FALSE(IsServerProtocol("freedom"));
}

// A loopback server that reads the client's first bytes and then does what
// a case says: answer with fixed bytes, or close.
class HostileServer {
 public:
  using Behaviour = std::function<awaitable<void>(tcp::socket&)>;
  // Port 0 lets the system choose a free port. The acceptor already listens when the constructor
  // returns, so a client may connect before the thread has run. Loop is queued before run()
  // starts, as run() would return at once without work.
  explicit HostileServer(Behaviour b)
      : behaviour_(std::move(b)), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    asio::co_spawn(io_, Loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  // stop() ends run() even while connections still wait, such as on the 30-second timer in Answer.
  // The join must come before the members go, because the thread uses them.
  ~HostileServer() {
    io_.stop();
    thread_.join();
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }

 private:
  awaitable<void> Loop() {
    for (;;) {
      // The coroutine's copy of the shared pointer keeps the socket open until the behaviour ends,
      // while this loop goes back to accepting.
      auto s = std::make_shared<tcp::socket>(co_await acceptor_.async_accept(use_awaitable));
      asio::co_spawn(io_, [this, s]() -> awaitable<void> {
        // A client that hangs up early makes reads and writes throw. That ends this one connection
        // and leaves the server running.
        try { co_await behaviour_(*s); } catch (const std::exception&) {}
      }, asio::detached);
    }
  }
  // Declared first and so destroyed last: coroutines still suspended in io_ use data captured
  // inside this function object.
  Behaviour behaviour_;
  // Must stay ahead of acceptor_, which is built from it and has to be destroyed before it.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// The coroutine reads `bytes` out of the lambda, so the lambda has to outlive it; HostileServer
// sees to that by keeping it as a member.
HostileServer::Behaviour Answer(std::vector<uint8_t> bytes, bool then_close = true) {
  return [bytes, then_close](tcp::socket& s) -> awaitable<void> {
    std::vector<uint8_t> buf(4096);
    // One read is enough: the answer doesn't depend on what the client said, only on it having
    // spoken first.
    co_await s.async_read_some(asio::buffer(buf), use_awaitable);
    co_await asio::async_write(s, asio::buffer(bytes), use_awaitable);
    if (then_close) {
      s.shutdown(tcp::socket::shutdown_send);
      // Drain until the client goes, so it sees our close, not a reset.
      boost::system::error_code ec;
      while (!ec) co_await s.async_read_some(asio::buffer(buf), asio::redirect_error(use_awaitable, ec));
    } else {
      // Longer than any limit on the client's side, so the client has to end the exchange through
      // its own time-out.
      asio::steady_timer t(s.get_executor(), std::chrono::seconds(30));
      co_await t.async_wait(use_awaitable);
    }
  };
}

// Dials through `outbound`, writes a request and reads until the end;
// returns the error text (empty if the stream just ended).
std::string DialAndRead(const Value& outbound) {
  auto cfg = ParseServer(outbound, "outbounds[0]");
  // The prefixes keep faults in the set-up apart from errors met on the wire.
  if (!cfg) return "parse: " + cfg.error().Text();
  // A short connect time-out: it also bounds the handshakes of silent servers.
  auto ob = CreateServer(**cfg, "proxy", Dialer("", std::chrono::milliseconds(300)));
  if (!ob) return "create: " + ob.error().Text();
  asio::io_context io;
  // Remains the result if the coroutine is still waiting when run_for gives up.
  std::string result = "timed out";
  // Capturing by reference works because the coroutine runs on this thread, inside run_for, while
  // the locals exist.
  asio::co_spawn(io, [&]() -> awaitable<void> {
    try {
      // Named: GCC 12 destroys brace-initialised temporaries in co_await twice.
      const Destination to{Address::FromHost("127.0.0.1"), 9, Network::kTcp};
      auto s = co_await (*ob)->DialStream(to);
      std::vector<uint8_t> req(100, 'x'), buf(65536);
      co_await s->Write(req);
      size_t total = 0;
      for (;;) {
        size_t n = co_await s->ReadSome(buf);
        // A read of zero bytes is the end of the stream, not an empty message.
        if (n == 0) break;
        total += n;
      }
      result = "";
    } catch (const std::exception& e) {
      result = e.what();
    }
  }, asio::detached);
  // Returns early once no work is left, so only a hung case takes the full five seconds.
  io.run_for(std::chrono::seconds(5));
  return result;
}

Value Outbound(const std::string& protocol, uint16_t port, Value stream = Value()) {
  const char* id = "b831381d-6324-4d53-ad4f-8cda48b30811";
  Value server = {{"address", "127.0.0.1"}, {"port", port}};
  Value settings;
  // These two list their servers under "vnext" and name the client by a user id; the others use
  // "servers".
  if (protocol == "vless" || protocol == "vmess") {
    server["users"] = Value::array({{{"id", id}}});
    settings = {{"vnext", Value::array({server})}};
  } else {
    // Set for all the other protocols alike, so the parser must pass over keys a protocol doesn't
    // use. The method has a 16-byte key, hence the 16-byte salts in the cases below.
    server["password"] = "pw";
    server["method"] = "aes-128-gcm";
    settings = {{"servers", Value::array({server})}};
  }
  Value o = {{"protocol", protocol}, {"settings", settings}};
  // A null `stream` leaves the key out altogether, which tests the parser's defaults.
  if (!stream.is_null()) o["streamSettings"] = stream;
  return o;
}

std::vector<uint8_t> Repeat(uint8_t b, size_t n) { return std::vector<uint8_t>(n, b); }

TEST(HostileServers, BrokenAnswersEndInCleanErrors) {
  struct Case {
    std::string name;
    std::string protocol;
    HostileServer::Behaviour behaviour;
    std::string error_part;  // empty: a clean end of stream
    Value stream = Value();
  };
  // Any 16 bytes pass as a salt. The 18 after them are taken for a sealed length whose tag cannot
  // match, so reading stops there and never reaches the junk.
  std::vector<uint8_t> huge_ss = Repeat(0x41, 16 + 18 + 100);  // salt, forged length, junk
  // Where the bytes end decides the outcome. For Shadowsocks, 16 bytes are a whole salt and
  // closing after it is a clean end, while 7 bytes leave the salt cut short. The VLESS add-ons
  // announce 200 bytes and send 2. The SOCKS refusal holds two replies in one: 5, 0 accepts the
  // greeting, then 5, 5 opens a 10-byte reply with code 5, connection refused.
  const Case cases[] = {
      {"vless closes at once", "vless", Answer({}), "without answering"},
      {"vless wrong version", "vless", Answer({7, 0, 1, 2}), "unknown version"},
      {"vless add-ons cut short", "vless", Answer({0, 200, 1, 2}), "without answering"},
      {"vmess closes at once", "vmess", Answer({}), "without answering"},
      {"vmess garbage", "vmess", Answer(Repeat(0x55, 300)), "does not authenticate"},
      {"vmess short answer", "vmess", Answer(Repeat(0x55, 5)), "closed inside a frame"},
      {"shadowsocks garbage", "shadowsocks", Answer(huge_ss), "does not authenticate"},
      {"shadowsocks salt only", "shadowsocks", Answer(Repeat(1, 16)), ""},
      {"shadowsocks cut inside the salt", "shadowsocks", Answer(Repeat(1, 7)), "closed inside a frame"},
      {"trojan closes mid-stream", "trojan", Answer(Repeat('y', 1000)), ""},
      {"ws refuses the upgrade", "vless", Answer({'H', 'T', 'T', 'P', '/', '1', '.', '1', ' ', '4', '0', '4', ' ', 'N', '\r', '\n', '\r', '\n'}),
       "instead of switching", Value{{"network", "ws"}}},
      {"ws endless header", "vless", Answer(Repeat('a', 20000), false), "header longer than", Value{{"network", "ws"}}},
      {"ws bad accept key", "vless",
       Answer([] { std::string s = "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: xyz\r\n\r\n";
                   // The status is the right one, so only the comparison of the accept key can
                   // turn this answer down.
                   return std::vector<uint8_t>(s.begin(), s.end()); }()),
       "accept key", Value{{"network", "ws"}}},
      {"tls to a plain server", "trojan", Answer(Repeat('z', 100)), "tls:", Value{{"security", "tls"}}},
      {"tls server silent", "trojan", Answer({}, false), "timed out", Value{{"security", "tls"}}},
      {"ws server silent", "vless", Answer({}, false), "timed out", Value{{"network", "ws"}}},
      {"socks server silent", "socks", Answer({}, false), "did not answer in time"},
      {"http proxy silent", "http", Answer({}, false), "did not answer in time"},
      {"socks refuses", "socks", Answer({5, 0, 5, 5, 0, 1, 0, 0, 0, 0, 0, 0}), "connection refused"},
      {"http proxy refuses", "http",
       Answer([] { std::string s = "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n";
                   return std::vector<uint8_t>(s.begin(), s.end()); }()),
       "refused the tunnel"},
  };
  for (const Case& c : cases) {
    // A new server for each case, so nothing carries over. It must exist before the outbound is
    // built, which needs its port.
    HostileServer server(c.behaviour);
    std::string err = DialAndRead(Outbound(c.protocol, server.Port(), c.stream));
    // Compared exactly, because searching for an empty string would succeed in any error text.
    if (c.error_part.empty()) {
      EXPECT_EQ(err, "") << c.name;
    } else {
      EXPECT_NE(err.find(c.error_part), std::string::npos) << c.name << ": " << err;
    }
  }
}

}  // namespace
}  // namespace orlix::engine::protocols
