// The client protocols against a real v2ray server on loopback, relaying to
// echo servers in this process.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <utility>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "common/crypto/random.h"
#include "common/json.h"
#include "engine/protocols/protocols.h"
#include "engine/testing/v2ray_peer.h"
#include "testing/certs/certs.h"

namespace orlix::engine::protocols {
namespace {

using json::Value;
using testpeer::FreePort;

constexpr const char* kId = "b831381d-6324-4d53-ad4f-8cda48b30811";
// A well-formed id that no server entry lists, so it passes the client's parser and can only be
// refused by the server.
constexpr const char* kOtherId = "0d4c5a6e-1b2f-4c3d-9e8f-a1b2c3d4e5f6";
constexpr const char* kPassword = "correct horse battery staple";

// TCP and UDP echo on loopback, on their own thread.
class EchoServers {
 public:
  // Port 0 lets the system pick free ports, which TcpPort and UdpPort read back. Both loops are
  // spawned before the thread starts, because run() returns at once when the io_context has no
  // work.
  EchoServers()
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        udp_(io_, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    asio::co_spawn(io_, AcceptLoop(), asio::detached);
    asio::co_spawn(io_, UdpLoop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~EchoServers() {
    // The accept and UDP loops never finish by themselves, so run() returns only once it is
    // stopped. The join must follow, since destroying a joinable std::thread terminates the
    // process.
    io_.stop();
    thread_.join();
  }
  uint16_t TcpPort() const { return acceptor_.local_endpoint().port(); }
  uint16_t UdpPort() const { return udp_.local_endpoint().port(); }

 private:
  awaitable<void> AcceptLoop() {
    for (;;) {
      tcp::socket s = co_await acceptor_.async_accept(use_awaitable);
      asio::co_spawn(io_, Echo(std::move(s)), asio::detached);
    }
  }
  // Takes the socket by value so that the coroutine owns it. End of stream arrives as an exception
  // from async_read_some, which leaves the loop and closes the socket when the coroutine ends.
  static awaitable<void> Echo(tcp::socket s) {
    std::vector<uint8_t> buf(65536);
    try {
      for (;;) {
        size_t n = co_await s.async_read_some(asio::buffer(buf), use_awaitable);
        co_await asio::async_write(s, asio::buffer(buf.data(), n), use_awaitable);
      }
    } catch (const std::exception&) {
    }
  }
  // One buffer serves all datagrams because each reply is sent before the next receive. It is
  // larger than any UDP payload, so nothing is cut short.
  awaitable<void> UdpLoop() {
    std::vector<uint8_t> buf(65536);
    for (;;) {
      udp::endpoint from;
      size_t n = co_await udp_.async_receive_from(asio::buffer(buf), from, use_awaitable);
      co_await udp_.async_send_to(asio::buffer(buf.data(), n), from, use_awaitable);
    }
  }

  // Declared first because the acceptor and the UDP socket are built on it and must be destroyed
  // before it.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  udp::socket udp_;
  std::thread thread_;
};

// Runs one coroutine to completion on a fresh io_context, failing the test
// instead of hanging when it takes more than a few seconds.
template <class T>
T RunIo(std::function<awaitable<T>()> body) {
  asio::io_context io;
  std::promise<T> done;
  auto fut = done.get_future();
  // The completion handler gets a T even when the body throws, so T must be default constructible;
  // the exception is kept in the promise and comes out of fut.get().
  asio::co_spawn(io, body(), [&](std::exception_ptr e, T v) {
    if (e) done.set_exception(e); else done.set_value(std::move(v));
  });
  // The pending timer also keeps the io_context supplied with work, so run_one() waits for it
  // instead of returning at once when the body is idle.
  asio::steady_timer guard(io, std::chrono::seconds(8));
  // A cancelled wait reports an error code and must not stop the context; only real expiry does,
  // which ends the loop below with the future still unset.
  guard.async_wait([&](boost::system::error_code ec) { if (!ec) io.stop(); });
  while (fut.wait_for(std::chrono::seconds(0)) != std::future_status::ready && !io.stopped()) io.run_one();
  // WrongCredentialsFailCleanly compares against this exact text to tell a hang from a refusal.
  if (fut.wait_for(std::chrono::seconds(0)) != std::future_status::ready) throw std::runtime_error("timed out");
  return fut.get();
}

using orlix::testing::PemLines;

// One protocol and transport pairing, with matching settings for the v2ray inbound and for our
// outbound. The tests loop over these or pick one by name.
struct Case {
  std::string name;
  std::string protocol;         // both sides
  Value server_settings;        // v2ray inbound "settings"
  Value client_settings;        // our outbound "settings" ("PORT" filled in)
  std::string transport;        // "tcp", "tls", "ws", "ws+tls"
  // False for the http case, whose outbound refuses packets; the UDP test skips it.
  bool udp = true;
  // Zero until SetUpTestSuite picks a free port; ClientOutbound then writes it into the client
  // settings.
  uint16_t port = 0;
};


// WrongCredentialsFailCleanly and TlsChecksTheServersCertificate look cases up by name, so a
// rename here has to be repeated there.
std::vector<Case> Cases() {
  Value vless_server = {{"clients", Value::array({{{"id", kId}}})}, {"decryption", "none"}};
  Value vmess_server = {{"clients", Value::array({{{"id", kId}, {"alterId", 0}}})}};
  // Port 0 is only a placeholder: ParseServer rejects it, so settings must go through
  // ClientOutbound, which fills in the real port.
  auto vnext = [](Value user) {
    return Value{{"vnext", Value::array({{{"address", "127.0.0.1"}, {"port", 0}, {"users", Value::array({user})}}})}};
  };
  auto servers = [](Value extra) {
    Value s = {{"address", "127.0.0.1"}, {"port", 0}};
    s.update(extra);
    return Value{{"servers", Value::array({s})}};
  };
  // The method becomes part of the case name, for example "shadowsocks-aes-128-gcm", and goes to
  // both sides so that they agree on cipher and password.
  auto ss = [&](const char* method) {
    return Case{std::string("shadowsocks-") + method, "shadowsocks",
                {{"method", method}, {"password", kPassword}, {"network", "tcp,udp"}},
                servers({{"method", method}, {"password", kPassword}}), "tcp"};
  };
  Value trojan_server = {{"clients", Value::array({{{"password", kPassword}}})}};
  Value account = {{"user", "alice"}, {"pass", "s3cret"}};
  return {
      {"vless-tcp-xudp", "vless", vless_server, vnext({{"id", kId}, {"encryption", "none"}, {"packetEncoding", "xudp"}}), "tcp"},
      {"vless-tcp-plain-udp", "vless", vless_server, vnext({{"id", kId}, {"encryption", "none"}}), "tcp"},
      {"vless-tls", "vless", vless_server, vnext({{"id", kId}, {"encryption", "none"}, {"packetEncoding", "xudp"}}), "tls"},
      {"vless-ws-tls", "vless", vless_server, vnext({{"id", kId}, {"encryption", "none"}}), "ws+tls"},
      {"vmess-aes-128-gcm", "vmess", vmess_server, vnext({{"id", kId}, {"alterId", 0}, {"security", "aes-128-gcm"}}), "tcp"},
      {"vmess-chacha20-poly1305", "vmess", vmess_server,
       vnext({{"id", kId}, {"alterId", 0}, {"security", "chacha20-poly1305"}}), "tcp"},
      {"vmess-none", "vmess", vmess_server, vnext({{"id", kId}, {"security", "none"}}), "tcp"},
      {"vmess-xudp", "vmess", vmess_server, vnext({{"id", kId}, {"security", "auto"}, {"packetEncoding", "xudp"}}), "tcp"},
      {"vmess-ws", "vmess", vmess_server, vnext({{"id", kId}, {"security", "aes-128-gcm"}}), "ws"},
      {"trojan-tls", "trojan", trojan_server, servers({{"password", kPassword}}), "tls"},
      ss("aes-128-gcm"),
      ss("aes-256-gcm"),
      ss("chacha20-ietf-poly1305"),
      {"socks-auth", "socks", {{"auth", "password"}, {"accounts", Value::array({account})}, {"udp", true}, {"ip", "127.0.0.1"}},
       servers({{"users", Value::array({account})}}), "tcp"},
      {"http-auth", "http", {{"accounts", Value::array({account})}}, servers({{"users", Value::array({account})}}), "tcp",
       false},
  };
}

// Runs one v2ray process for the whole suite, with an inbound on its own port for each case, and
// one pair of echo servers behind it. A test turns a case into an outbound with ClientOutbound and
// Make, then drives a round trip inside RunIo.
class Interop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = new orlix::testing::TestCa();
    // The certificate names both the host and the loopback address; the TLS test relies on each of
    // them.
    auto leaf = ca_->Issue({"localhost", "127.0.0.1"});
    cases_ = new std::vector<Case>(Cases());
    Value inbounds = Value::array();
    std::vector<uint16_t> ports;
    // Iterates by reference because the chosen port has to stay in the stored case for the client
    // side.
    for (Case& c : *cases_) {
      c.port = FreePort();
      ports.push_back(c.port);
      Value in = {{"listen", "127.0.0.1"}, {"port", c.port}, {"protocol", c.protocol}, {"settings", c.server_settings}};
      Value stream = StreamSettings(c.transport, false);
      // Matches "tls" as well as "ws+tls". Only the server needs a certificate with its key, so
      // this is added here and not in StreamSettings.
      if (c.transport.find("tls") != std::string::npos) {
        stream["tlsSettings"] = {{"certificates", Value::array({{{"certificate", PemLines(leaf.cert_pem)},
                                                                  {"key", PemLines(leaf.key_pem)}}})}};
      }
      in["streamSettings"] = stream;
      inbounds.push_back(in);
    }
    // The freedom outbound makes v2ray connect directly to the destination the client asked for,
    // here an echo server.
    Value config = {{"log", {{"loglevel", "none"}}},
                    {"inbounds", inbounds},
                    {"outbounds", Value::array({{{"protocol", "freedom"}}})}};
    std::string error;
    v2ray_ = testpeer::V2rayProcess::Start(json::Dump(config), ports, error).release();
    // A failed assertion returns from this function with echo_ still null, which TearDownTestSuite
    // can delete without effect.
    ASSERT_NE(v2ray_, nullptr) << error;
    echo_ = new EchoServers();
  }
  // Frees in the reverse order of creation.
  static void TearDownTestSuite() {
    delete echo_;
    delete v2ray_;
    delete cases_;
    delete ca_;
  }

  // Builds the part both sides must agree on, such as the "/tunnel" path: "ws+tls" gives network
  // "ws" and security "tls". The client also gets the name to check and the test authority to
  // trust.
  static Value StreamSettings(const std::string& transport, bool client) {
    Value s = {{"network", transport.find("ws") != std::string::npos ? "ws" : "tcp"},
               {"security", transport.find("tls") != std::string::npos ? "tls" : "none"}};
    if (transport.find("ws") != std::string::npos) s["wsSettings"] = {{"path", "/tunnel"}};
    if (client && transport.find("tls") != std::string::npos) {
      s["tlsSettings"] = {{"serverName", "localhost"},
                          {"certificates", Value::array({{{"usage", "verify"}, {"certificate", PemLines(ca_->CertPem())}}})}};
    }
    return s;
  }

  // Our outbound object for a case, with edits applied to its first user or
  // server entry.
  static Value ClientOutbound(const Case& c, const Value& edits = Value::object(), const Value& stream = Value()) {
    // Works on a copy, so edits for one test don't leak into the shared case. The references below
    // point into this copy.
    Value settings = c.client_settings;
    Value& list = settings.contains("vnext") ? settings["vnext"] : settings["servers"];
    list[0]["port"] = c.port;
    // Credentials sit in users[0] under vnext but in the server entry itself under servers.
    // update() replaces whole top-level keys, so an edit of "users" swaps the entire list and
    // leaves the other keys alone.
    Value& target = settings.contains("vnext") ? list[0]["users"][0] : list[0];
    target.update(edits);
    return {{"protocol", c.protocol},
            {"settings", settings},
            {"streamSettings", stream.is_null() ? StreamSettings(c.transport, true) : stream}};
  }

  // Takes the same path as a real configuration, parse and then create, and turns either error
  // into an exception that carries its text.
  static std::unique_ptr<Outbound> Make(const Value& outbound) {
    auto cfg = ParseServer(outbound, "outbounds[0]");
    if (!cfg) throw std::runtime_error(cfg.error().Text());
    auto ob = CreateServer(**cfg, "proxy", Dialer());
    if (!ob) throw std::runtime_error(ob.error().Text());
    return std::move(*ob);
  }

  static Destination EchoTcp() { return {Address::FromHost("127.0.0.1"), echo_->TcpPort(), Network::kTcp}; }
  static Destination EchoUdp() { return {Address::FromHost("127.0.0.1"), echo_->UdpPort(), Network::kUdp}; }

  // Sends `size` random bytes through a stream and expects them back.
  static awaitable<bool> EchoRoundTrip(Outbound& ob, size_t size) {
    const Destination to = EchoTcp();
    auto s = co_await ob.DialStream(to);
    std::vector<uint8_t> data(size), back(size);
    (void)crypto::RandomFill(data);
    // Writing runs beside the reading loop, because the echo server stops reading while its own
    // write is blocked; sending 1 MiB before reading any could stall both ends. That size goes out
    // as ten writes of 100000 bytes and one of 48576.
    auto writer = [&]() -> awaitable<void> {
      for (size_t at = 0; at < size; at += 100000) co_await s->Write(std::span(data).subspan(at, std::min<size_t>(100000, size - at)));
    };
    auto ex = co_await asio::this_coro::executor;
    // A detached coroutine discards its exception, so a failed write shows only through the
    // reading side.
    asio::co_spawn(ex, writer(), asio::detached);
    size_t got = 0;
    while (got < size) {
      // A read may return fewer bytes than asked for, so each one continues at offset got; 0 means
      // the stream ended early and leaves the count short.
      size_t n = co_await s->ReadSome(std::span(back).subspan(got));
      if (n == 0) break;
      got += n;
    }
    s->Close();
    co_return got == size && back == data;
  }

  static awaitable<bool> UdpRoundTrip(Outbound& ob) {
    const Destination to = EchoUdp();
    auto p = co_await ob.DialPacket(to);
    for (size_t size : {1, 512, 1400}) {
      // The fill byte is the size modulo 256, that is 1, 0 and 120 for the three sizes, so a reply
      // to an earlier datagram can't pass for the current one.
      std::vector<uint8_t> d(size, static_cast<uint8_t>(size));
      co_await p->SendTo(d, to);
      std::vector<uint8_t> back(2048);
      Destination from;
      size_t n = co_await p->ReceiveFrom(back, from);
      back.resize(n);
      // back was cut to the received length, so this compares length as well as content. The port
      // check proves that the source address was carried back.
      if (back != d || from.port != echo_->UdpPort()) co_return false;
    }
    p->Close();
    co_return true;
  }

  // Static because the set-up runs once, before any fixture object exists. The suite owns these
  // pointers and TearDownTestSuite frees them.
  static orlix::testing::TestCa* ca_;
  static std::vector<Case>* cases_;
  static testpeer::V2rayProcess* v2ray_;
  static EchoServers* echo_;
};

orlix::testing::TestCa* Interop::ca_ = nullptr;
std::vector<Case>* Interop::cases_ = nullptr;
testpeer::V2rayProcess* Interop::v2ray_ = nullptr;
EchoServers* Interop::echo_ = nullptr;

TEST_F(Interop, TcpRelaysEveryByteBothWays) {
  for (const Case& c : *cases_) {
    auto ob = Make(ClientOutbound(c));
    // 70000 is more than a 16-bit length can state, and 1 MiB takes many reads. One outbound
    // serves all three sizes, each on a new io_context.
    for (size_t size : {size_t{1}, size_t{70000}, size_t{1} << 20}) {
      bool ok = false;
      EXPECT_NO_THROW(ok = RunIo<bool>([&] { return EchoRoundTrip(*ob, size); })) << c.name << " " << size;
      EXPECT_TRUE(ok) << c.name << " " << size;
    }
  }
}

TEST_F(Interop, UdpDatagramsComeBackWithTheirSource) {
  for (const Case& c : *cases_) {
    if (!c.udp) continue;
    auto ob = Make(ClientOutbound(c));
    bool ok = false;
    EXPECT_NO_THROW(ok = RunIo<bool>([&] { return UdpRoundTrip(*ob); })) << c.name;
    EXPECT_TRUE(ok) << c.name;
  }
}

// A refusal may show as an exception or as a stream that ends early, and both pass. Echoed data or
// a timeout fails the test.
TEST_F(Interop, WrongCredentialsFailCleanly) {
  struct Wrong {
    std::string case_name;
    Value edits;
  };
  const Wrong wrongs[] = {
      {"vless-tcp-plain-udp", {{"id", kOtherId}}},
      {"vmess-aes-128-gcm", {{"id", kOtherId}}},
      {"trojan-tls", {{"password", "wrong"}}},
      {"shadowsocks-aes-128-gcm", {{"password", "wrong"}}},
      {"socks-auth", {{"users", Value::array({{{"user", "alice"}, {"pass", "wrong"}}})}}},
      {"http-auth", {{"users", Value::array({{{"user", "alice"}, {"pass", "wrong"}}})}}},
  };
  for (const Wrong& w : wrongs) {
    const Case* c = nullptr;
    for (const Case& k : *cases_) if (k.name == w.case_name) c = &k;
    ASSERT_NE(c, nullptr);
    auto ob = Make(ClientOutbound(*c, w.edits));
    // Starts as true so that the test passes only if the round trip reports failure or throws.
    bool ok = true;
    try {
      ok = RunIo<bool>([&] { return EchoRoundTrip(*ob, 200000); });
    } catch (const std::exception& e) {
      ok = false;
      EXPECT_STRNE(e.what(), "timed out") << w.case_name;
    }
    EXPECT_FALSE(ok) << w.case_name;
  }
}

TEST_F(Interop, TlsChecksTheServersCertificate) {
  const Case* vless_tls = nullptr;
  for (const Case& k : *cases_) if (k.name == "vless-tls") vless_tls = &k;
  struct TlsCase {
    std::string name;
    Value tls;
    bool works;
  };
  Value trust = Value::array({{{"usage", "verify"}, {"certificate", PemLines(ca_->CertPem())}}});
  const TlsCase cases[] = {
      {"unknown authority", {{"serverName", "localhost"}}, false},
      {"other name", {{"serverName", "other.example"}, {"certificates", trust}}, false},
      {"ip address in certificate", {{"certificates", trust}}, true},
      {"allowInsecure", {{"serverName", "other.example"}, {"allowInsecure", true}}, true},
  };
  for (const TlsCase& t : cases) {
    // A non-null stream replaces the case's own settings in ClientOutbound, so the trust that
    // StreamSettings would add is absent unless t.tls brings it.
    Value stream = {{"network", "tcp"}, {"security", "tls"}, {"tlsSettings", t.tls}};
    auto ob = Make(ClientOutbound(*vless_tls, Value::object(), stream));
    bool ok = false;
    try {
      ok = RunIo<bool>([&] { return EchoRoundTrip(*ob, 1000); });
    } catch (const std::exception& e) {
      EXPECT_FALSE(t.works) << t.name << ": " << e.what();
    }
    // Also covers a handshake that fails without throwing, since ok becomes true only after a full
    // echo.
    EXPECT_EQ(ok, t.works) << t.name;
  }
}

}  // namespace
}  // namespace orlix::engine::protocols
