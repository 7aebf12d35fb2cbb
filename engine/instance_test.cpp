// The instance end to end on loopback: SOCKS and HTTP inbounds, routing to
// freedom and blackhole, sniffing, UDP ASSOCIATE, counters, the probe's
// DialTCP, hostile clients and the release of every socket on Close.

#include "engine/instance.h"

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <future>
#include <random>
#include <fstream>

#include "common/format.h"
#include "common/testing/fake_clock.h"
#include "engine/core/asio.h"
#include "engine/dns/message.h"
#include "engine/geo/geo.h"
#include "engine/inbound/quic_testing.h"
#include "engine/testing/peers.h"
#include "testing/tempdir/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace orlix::engine {
namespace {

using testing::Origin;
using testing::ReadAll;
using testing::SocksConnect;

// An IPv4 address, so it matches the "listen" value of the test configurations; the UDP tests
// write the same four bytes by hand into their SOCKS headers.
const auto kLoopback = asio::ip::make_address("127.0.0.1");

// Returns null when parsing or building fails, so callers check the pointer first. A failed Start
// is recorded as a test failure but the instance is still returned. The checks are EXPECT because
// ASSERT can only be used in a function that returns void. The error text is read only when a
// check fails, as the streamed part is not evaluated otherwise.
std::unique_ptr<Instance> startEngine(const std::string& json) {
  auto config = Parse(json);
  EXPECT_TRUE(config) << config.error().Text();
  if (!config) return nullptr;
  auto instance = Instance::Create(*config);
  EXPECT_TRUE(instance) << instance.error().Text();
  if (!instance) return nullptr;
  auto started = (*instance)->Start();
  EXPECT_TRUE(started) << started.error().Text();
  // Moves the pointer out of the Result, so the caller becomes the only owner and the engine lives
  // as long as the caller's variable.
  return std::move(*instance);
}

// socks and http inbounds on free ports; "direct" first, then "block"; the
// rules and extra top-level keys are spliced in.
std::string proxyConfig(const std::string& rules = "[]", const std::string& extra = "",
                        const std::string& sniffing = R"({"enabled": false})") {
  // Port 0 lets the system choose, so tests must ask ListeningPort for the real number after
  // Start. `rules` has to be a whole JSON array and `sniffing` a whole object, used by both
  // inbounds. `extra` is pasted just before the last brace, so text given there must begin with a
  // comma.
  return R"({
    "log": {"loglevel": "warning"},
    "inbounds": [
      {"tag": "socks", "protocol": "socks", "listen": "127.0.0.1", "port": 0,
       "settings": {"udp": true, "auth": "noauth"}, "sniffing": )" + sniffing + R"(},
      {"tag": "http", "protocol": "http", "listen": "127.0.0.1", "port": 0, "sniffing": )" + sniffing + R"(}
    ],
    "outbounds": [
      {"tag": "direct", "protocol": "freedom", "settings": {}},
      {"tag": "block", "protocol": "blackhole"}
    ],
    "routing": {"domainStrategy": "AsIs", "rules": )" + rules + R"(},
    "stats": {},
    "policy": {"system": {"statsOutboundUplink": true, "statsOutboundDownlink": true}})" + extra + "}";
}

TEST(Instance, SocksRelaysAndCountsExactlyTheRelayedBytes) {
  Origin origin;
  auto engine = startEngine(proxyConfig());
  ASSERT_TRUE(engine);
  asio::io_context io;
  std::string payload(300000, 'x');
  // The alphabet repeats every 26 bytes (byte 0 is 'a', byte 27 is 'b'), so most lost or swapped
  // pieces would show in the comparison, which a run of one letter would hide.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
  {
    tcp::socket s(io);
    ASSERT_EQ(SocksConnect(io, s, engine->ListeningPort("socks"), "127.0.0.1", origin.Port()), 0);
    // The echo comes back while the payload is still being sent. Writing all 300000 bytes before
    // reading could fill the socket buffers in both directions and block for good, so the write
    // has its own thread. Shutting down only the sending side marks the end of the data and leaves
    // the other direction open for the rest of the echo.
    std::thread writer([&] { asio::write(s, asio::buffer(payload)); s.shutdown(tcp::socket::shutdown_send); });
    std::string echoed = ReadAll(s);
    // The thread uses `s` and `payload` by reference, so it must finish before this block ends and
    // the socket is destroyed.
    writer.join();
    EXPECT_EQ(echoed, payload);
  }
  // Closing first means no relay is still adding to the counters when they are read; they stay
  // readable on a closed instance. Each direction must show 300000 exactly, so the bytes of the
  // SOCKS handshake are not part of the count.
  ASSERT_TRUE(engine->Close());
  EXPECT_EQ(engine->Counter("outbound>>>direct>>>traffic>>>uplink"), payload.size());
  EXPECT_EQ(engine->Counter("outbound>>>direct>>>traffic>>>downlink"), payload.size());
  // An outbound that carried nothing still has a counter, at 0, while a tag that is not configured
  // gives no value. The comparison with 0u tells them apart, because an empty optional is not
  // equal to 0.
  EXPECT_EQ(engine->Counter("outbound>>>block>>>traffic>>>uplink"), 0u);
  EXPECT_FALSE(engine->Counter("outbound>>>missing>>>traffic>>>uplink"));
}

TEST(Instance, CountersExistOnlyWhenStatsAndPolicyAsk) {
  struct Case {
    const char* extra;
    bool up, down;
  } cases[] = {
      {R"(, "outbounds": [{"tag": "direct", "protocol": "freedom"}])", false, false},
      {R"(, "stats": {}, "outbounds": [{"tag": "direct", "protocol": "freedom"}])", false, false},
      {R"(, "stats": {}, "policy": {"system": {"statsOutboundUplink": true}}, "outbounds": [{"tag": "direct", "protocol": "freedom"}])", true, false},
      {R"(, "stats": {}, "policy": {"system": {"statsOutboundUplink": true, "statsOutboundDownlink": true}}, "outbounds": [{"tag": "direct", "protocol": "freedom"}])", true, true},
  };
  // The instance is never started here: which counters exist is already settled by Create. The
  // second case has "stats" without a policy and gets none, and the third asks for the uplink
  // alone and must not get a downlink counter.
  for (const auto& c : cases) {
    // The document opens with the "log" object, which is why each `extra` starts with a comma.
    auto config = Parse(std::string(R"({"log": {"loglevel": "none"})") + c.extra + "}");
    ASSERT_TRUE(config) << config.error().Text();
    auto instance = Instance::Create(*config);
    ASSERT_TRUE(instance);
    EXPECT_EQ((*instance)->Counter("outbound>>>direct>>>traffic>>>uplink").has_value(), c.up) << c.extra;
    EXPECT_EQ((*instance)->Counter("outbound>>>direct>>>traffic>>>downlink").has_value(), c.down) << c.extra;
  }
}

TEST(Instance, HttpInboundTunnelsConnectAndForwardsAbsoluteUris) {
  Origin origin;
  auto engine = startEngine(proxyConfig());
  ASSERT_TRUE(engine);
  asio::io_context io;
  uint16_t port = engine->ListeningPort("http");
  {
    tcp::socket s(io);
    s.connect(tcp::endpoint(kLoopback, port));
    // "ping" travels in the same write as the request head, so the engine has to pass on bytes it
    // read past the blank line instead of dropping them.
    std::string req = Sprintf("CONNECT 127.0.0.1:%d HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\nping", origin.Port(), origin.Port());
    asio::write(s, asio::buffer(req));
    // The reply head is 39 bytes (35 of status line and two line ends) and the echoed "ping" is 4.
    // The test reads exactly 43 because the tunnel stays open and no end of stream would come.
    std::string reply(39 + 4, '\0');
    asio::read(s, asio::buffer(reply.data(), reply.size()));
    EXPECT_EQ(reply, "HTTP/1.1 200 Connection established\r\n\r\nping");
  }
  {
    tcp::socket s(io);
    s.connect(tcp::endpoint(kLoopback, port));
    std::string req = Sprintf(
        "GET http://127.0.0.1:%d/path?q=1 HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nProxy-Connection: keep-alive\r\n"
        "Proxy-Authorization: Basic eDp5\r\nUser-Agent: t\r\n\r\n",
        origin.Port(), origin.Port());
    asio::write(s, asio::buffer(req));
    // Reading to the end works here because the forwarded request carries "Connection: close", as
    // the check of the head below shows.
    std::string reply = ReadAll(s);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK")) << reply;
    EXPECT_TRUE(reply.ends_with(Origin::kBody));
  }
  auto heads = origin.Heads();
  // Only the GET counts as a request at the origin; the "ping" sent through the tunnel was echoed
  // and left no head.
  ASSERT_EQ(heads.size(), 1u);
  // The absolute URI has become a path with its query, both Proxy- headers are gone so the
  // client's proxy credentials do not reach the origin, and "Connection: close" is added.
  // Comparing the whole text also catches a header that is passed on by mistake.
  EXPECT_EQ(heads[0], Sprintf("GET /path?q=1 HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUser-Agent: t\r\nConnection: close\r\n\r\n",
                              origin.Port()));
}

TEST(Instance, RoutesByDomainAndBySniffedName) {
  Origin origin;
  std::string rules = R"([{"type": "field", "domain": ["domain:blocked.test"], "outboundTag": "block"}])";
  auto engine = startEngine(
      proxyConfig(rules, "", R"({"enabled": true, "destOverride": ["http", "tls", "quic"], "routeOnly": true})"));
  ASSERT_TRUE(engine);
  asio::io_context io;
  uint16_t socks = engine->ListeningPort("socks");
  struct Case {
    const char* name;
    std::string host;       // what the client asks SOCKS for
    std::string first;      // what it sends first
    bool reaches_origin;
  } cases[] = {
      {"domain rule", "www.blocked.test", "hello", false},
      {"sniffed TLS name", "127.0.0.1", [] { auto h = testing::ClientHello("x.blocked.test"); return std::string(h.begin(), h.end()); }(), false},
      {"sniffed HTTP host", "127.0.0.1", "GET / HTTP/1.1\r\nHost: blocked.test\r\n\r\n", false},
      {"other TLS name", "127.0.0.1", [] { auto h = testing::ClientHello("fine.test"); return std::string(h.begin(), h.end()); }(), true},
      {"plain bytes", "127.0.0.1", "hello", true},
  };
  for (const auto& c : cases) {
    tcp::socket s(io);
    // The code is 0 for blocked cases too. A client sends its first bytes only after the SOCKS
    // reply, so the engine must answer before it can sniff a name and choose the outbound.
    uint8_t code = SocksConnect(io, s, socks, c.host, origin.Port());
    // The blackhole ends the connection; the origin echoes (or answers).
    boost::system::error_code ec;
    // The blackhole may already have closed the connection, so write and shutdown take an error
    // code that is ignored; the overloads without one would throw and end the test.
    asio::write(s, asio::buffer(c.first), ec);
    s.shutdown(tcp::socket::shutdown_send, ec);
    std::string got = ReadAll(s);
    EXPECT_EQ(code, 0) << c.name;
    EXPECT_EQ(!got.empty(), c.reaches_origin) << c.name << ": " << got.size();
  }
}

TEST(Instance, RoutesByTheProgramThatOpenedTheConnection) {
#ifdef _WIN32
  // Wine's TCP table carries no owning process ids.
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) GTEST_SKIP() << "no owning process ids under Wine";
  // The client in this test is the test process itself, so this has to be the file name the
  // executable is built under; renaming the target means changing it here and in the other branch.
  const std::string self = "engine_instance_test.exe";
#else
  const std::string self = "engine_instance_test";
#endif
  Origin origin;
  asio::io_context io;
  // The second program matches nobody, so its connections must pass. Without that case, a rule
  // that blocked every connection would go unnoticed.
  const std::pair<std::string, bool> cases[] = {{self, false}, {"other.exe", true}};
  for (const auto& [program, reaches_origin] : cases) {
    // Each case builds a new engine because the rules are given in the configuration passed to
    // Create.
    auto engine =
        startEngine(proxyConfig(Sprintf(R"([{"type": "field", "process": ["%s"], "outboundTag": "block"}])", program)));
    ASSERT_TRUE(engine);
    boost::system::error_code ec;
    tcp::socket socks(io);
    ASSERT_EQ(SocksConnect(io, socks, engine->ListeningPort("socks"), "127.0.0.1", origin.Port()), 0);
    asio::write(socks, asio::buffer(std::string_view("ping")), ec);
    socks.shutdown(tcp::socket::shutdown_send, ec);
    EXPECT_EQ(ReadAll(socks) == "ping", reaches_origin) << "socks, rule for " << program;

    tcp::socket http(io);
    http.connect(tcp::endpoint(kLoopback, engine->ListeningPort("http")));
    asio::write(http, asio::buffer(Sprintf("CONNECT 127.0.0.1:%d HTTP/1.1\r\n\r\nping", origin.Port())), ec);
    http.shutdown(tcp::socket::shutdown_send, ec);
    // A CONNECT client gets the reply head before any tunnelled bytes, so the test looks at the
    // end of what was read: a blocked connection may still show a head, but never the "ping".
    EXPECT_EQ(ReadAll(http).ends_with("\r\n\r\nping"), reaches_origin) << "http, rule for " << program;
  }
}

TEST(Instance, SocksUdpAssociateRelaysDatagrams) {
  testing::UdpEcho echo;
  auto engine = startEngine(proxyConfig());
  ASSERT_TRUE(engine);
  asio::io_context io;
  tcp::socket control(io);
  auto associated = testing::SocksUdpAssociate(control, tcp::endpoint(kLoopback, engine->ListeningPort("socks")));
  ASSERT_TRUE(associated);
  const udp::endpoint relay = *associated;
  udp::socket client(io, udp::endpoint(kLoopback, 0));
  // The SOCKS5 UDP header: two reserved bytes, fragment number 0, address type 1 for IPv4, four
  // address bytes, then the port with its high byte first. Port 5353, for example, is written as
  // 20, 233, since 20 * 256 + 233 = 5353.
  std::vector<uint8_t> datagram{0, 0, 0, 1, 127, 0, 0, 1, static_cast<uint8_t>(echo.Port() >> 8),
                                static_cast<uint8_t>(echo.Port() & 0xff)};
  std::string payload = "datagram payload";
  datagram.insert(datagram.end(), payload.begin(), payload.end());
  client.send_to(asio::buffer(datagram), relay);
  std::vector<uint8_t> back(2048);
  udp::endpoint from;
  size_t n = client.receive_from(asio::buffer(back), from);
  // The header is 10 bytes and the payload 16, so 26 must come back.
  ASSERT_EQ(n, datagram.size());
  EXPECT_TRUE(std::equal(datagram.begin(), datagram.end(), back.begin()));  // same header: from the echo's address
  // A UDP association lasts only as long as its TCP control connection, so this one is kept open
  // until the reply has arrived.
  control.close();
  ASSERT_TRUE(engine->Close());
  // Only the 16 payload bytes are counted, without the 10-byte SOCKS header that goes with them
  // between client and engine.
  EXPECT_EQ(engine->Counter("outbound>>>direct>>>traffic>>>uplink"), payload.size());
  EXPECT_EQ(engine->Counter("outbound>>>direct>>>traffic>>>downlink"), payload.size());
}

TEST(Instance, RoutesQuicFlowsOfAUdpAssociationBySniffedName) {
  testing::UdpEcho echo;
  std::string rules = R"([{"type": "field", "domain": ["full:blocked.example"], "outboundTag": "block"}])";
  auto engine = startEngine(proxyConfig(rules, "", R"({"enabled": true, "destOverride": ["quic"], "routeOnly": true})"));
  ASSERT_TRUE(engine);
  asio::io_context io;
  // Each flow has an association of its own: within one, a destination is one flow.
  auto associate = [&](tcp::socket& control) {
    auto relay = testing::SocksUdpAssociate(control, tcp::endpoint(kLoopback, engine->ListeningPort("socks")));
    EXPECT_TRUE(relay);
    // A lambda that returns a value cannot use ASSERT, so a failed association is recorded above
    // and an empty endpoint is returned in its place.
    return relay.value_or(udp::endpoint());
  };
  const std::vector<uint8_t> dcid{1, 2, 3, 4, 5, 6, 7, 8};
  auto initials = [&](const std::string& sni) { return quic_testing::BrowserInitials(sni, dcid); };
  std::vector<uint8_t> header{0, 0, 0, 1, 127, 0, 0, 1, static_cast<uint8_t>(echo.Port() >> 8),
                              static_cast<uint8_t>(echo.Port() & 0xff)};
  auto send = [&](udp::socket& s, const udp::endpoint& relay, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> d = header;
    d.insert(d.end(), payload.begin(), payload.end());
    s.send_to(asio::buffer(d), relay);
  };

  tcp::socket blocked_control(io), fine_control(io);
  udp::socket blocked(io, udp::endpoint(kLoopback, 0)), fine(io, udp::endpoint(kLoopback, 0));
  auto blocked_relay = associate(blocked_control);
  auto fine_relay = associate(fine_control);
  auto to_block = initials("blocked.example");
  // The name has to be found even when the datagrams arrive out of order, and the early one must
  // be kept meanwhile: the blocked uplink count below has to include both.
  send(blocked, blocked_relay, to_block[1]);  // the second half first
  send(blocked, blocked_relay, to_block[0]);
  auto to_pass = initials("fine.example");
  send(fine, fine_relay, to_pass[0]);
  send(fine, fine_relay, to_pass[1]);
  // The replies must come in the order the datagrams were sent, each behind a header of its own.
  // Two were sent, so the loop relies on BrowserInitials returning exactly two; for a third,
  // receive_from would wait without end.
  for (const auto& sent : to_pass) {
    std::vector<uint8_t> back(2048);
    udp::endpoint from;
    size_t n = fine.receive_from(asio::buffer(back), from);
    ASSERT_EQ(n, header.size() + sent.size());
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), back.begin() + static_cast<std::ptrdiff_t>(header.size())));
  }
  uint64_t blocked_bytes = to_block[0].size() + to_block[1].size();
  // The blackhole sends nothing the test could wait for, so the counter is polled, up to 500 times
  // with 10 ms between, about five seconds. The check after the loop gives the verdict if the time
  // runs out.
  for (int i = 0; i < 500 && engine->Counter("outbound>>>block>>>traffic>>>uplink") != blocked_bytes; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(engine->Counter("outbound>>>block>>>traffic>>>uplink"), blocked_bytes);
  EXPECT_EQ(blocked.available(), 0u);
  ASSERT_TRUE(engine->Close());
  // The direct outbound must have carried the passing flow alone; any datagram of the blocked flow
  // sent before its name was known would raise this count.
  EXPECT_EQ(engine->Counter("outbound>>>direct>>>traffic>>>uplink"), to_pass[0].size() + to_pass[1].size());
}

TEST(Instance, ResolvesThroughTheEngineAndAnswersDnsThroughTheDnsOutbound) {
  Origin origin;
  // The hosts table is the only source for origin.test, and no DNS server is configured. The rule
  // takes just UDP to port 53, so the TCP connection below falls to the first outbound, "direct".
  auto engine = startEngine(R"({"log": {"loglevel": "none"},
    "dns": {"hosts": {"origin.test": "127.0.0.1"}, "queryStrategy": "UseIPv4"},
    "inbounds": [{"tag": "socks", "protocol": "socks", "listen": "127.0.0.1", "port": 0, "settings": {"udp": true}}],
    "outbounds": [{"tag": "direct", "protocol": "freedom", "settings": {"domainStrategy": "UseIPv4"}},
                  {"tag": "dns-out", "protocol": "dns"}],
    "routing": {"rules": [{"type": "field", "port": "53", "network": "udp", "outboundTag": "dns-out"}]}})");
  ASSERT_TRUE(engine);
  asio::io_context io;
  {  // freedom resolves the name with the engine's hosts table
    tcp::socket s(io);
    ASSERT_EQ(SocksConnect(io, s, engine->ListeningPort("socks"), "origin.test", origin.Port()), 0);
    asio::write(s, asio::buffer(std::string("ping")));
    std::string back(4, '\0');
    asio::read(s, asio::buffer(back.data(), back.size()));
    EXPECT_EQ(back, "ping");
  }
  // A DNS query sent over SOCKS UDP to any resolver on port 53 is answered by the engine.
  tcp::socket control(io);
  auto associated = testing::SocksUdpAssociate(control, tcp::endpoint(kLoopback, engine->ListeningPort("socks")));
  ASSERT_TRUE(associated);
  const udp::endpoint relay = *associated;
  udp::socket client(io, udp::endpoint(kLoopback, 0));
  auto query = dns::BuildQuery(4242, "origin.test", dns::kTypeA);
  // The destination need not exist: the rule sends the datagram to the "dns" outbound, which
  // answers it from the engine's own resolver. The last two bytes, 0 and 53, are the port the rule
  // matches.
  std::vector<uint8_t> datagram{0, 0, 0, 1, 10, 211, 73, 2, 0, 53};
  datagram.insert(datagram.end(), query->begin(), query->end());
  client.send_to(asio::buffer(datagram), relay);
  std::vector<uint8_t> back(2048);
  udp::endpoint from;
  size_t n = client.receive_from(asio::buffer(back), from);
  // Also guards the next step: the DNS message starts after the 10-byte SOCKS header, and n - 10
  // is unsigned and would wrap for a shorter datagram.
  ASSERT_GT(n, 10u);
  auto answer = dns::ParseAnswer(std::span<const uint8_t>(back.data() + 10, n - 10), dns::kTypeA);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->id, 4242);
  ASSERT_EQ(answer->records.size(), 1u);
  EXPECT_EQ(answer->records[0].address, kLoopback);
}

// The resolver's cache keeps an answer for its TTL on the instance's clock.
TEST(Instance, TimedWaitsRunOnTheClockOfItsOptions) {
  Origin origin;
  testing::DnsServer dns({{"origin.test", "127.0.0.1"}}, 300);
  auto config = Parse(Sprintf(R"({"log": {"loglevel": "none"},
    "dns": {"servers": [{"address": "127.0.0.1", "port": %d}], "queryStrategy": "UseIPv4"},
    "inbounds": [{"tag": "socks", "protocol": "socks", "listen": "127.0.0.1", "port": 0}],
    "outbounds": [{"tag": "direct", "protocol": "freedom", "settings": {"domainStrategy": "UseIPv4"}}]})",
                              dns.Port()));
  ASSERT_TRUE(config) << config.error().Text();
  // Declared before the engine, which receives a plain pointer to it: locals are destroyed in
  // reverse order, so the clock outlives its user.
  FakeClock clock;
  auto engine = Instance::Create(*config, {.clock = &clock});
  ASSERT_TRUE(engine) << engine.error().Text();
  ASSERT_TRUE((*engine)->Start());
  asio::io_context io;
  // An ASSERT in here leaves only the lambda. The test goes on to the query counts, which then
  // fail as well if no lookup was made.
  auto connect = [&] {
    tcp::socket s(io);
    ASSERT_EQ(SocksConnect(io, s, (*engine)->ListeningPort("socks"), "origin.test", origin.Port()), 0);
    asio::write(s, asio::buffer(std::string("ping")));
    std::string back(4, '\0');
    asio::read(s, asio::buffer(back.data(), back.size()));
    EXPECT_EQ(back, "ping");
  };
  connect();
  connect();
  // Two connections but one query: the second took the address from the cache.
  EXPECT_EQ(dns.Queries(), 1);
  // The server's answers last 300 seconds, so 301 is just past the end and the next connection
  // must ask again. Only the fake clock moves, so the test does not wait.
  clock.Advance(std::chrono::seconds(301));
  connect();
  EXPECT_EQ(dns.Queries(), 2);
}

TEST(Instance, HostileClientsGetClosedConnections) {
  auto engine = startEngine(proxyConfig());
  ASSERT_TRUE(engine);
  asio::io_context io;
  // Byte strings that contain a zero are built with an explicit length, as a plain literal would
  // end at the first zero: the two bytes of "no methods" would become one. In the SOCKS replies, 5
  // 0 accepts the "no authentication" method, and a second pair ends in 8 for an unsupported
  // address type or 7 for an unsupported command.
  struct Case {
    const char* name;
    const char* inbound;
    std::string bytes;
    std::string reply_prefix;  // what the engine answers before closing
  } cases[] = {
      {"socks4 greeting", "socks", std::string("\x04\x01\x00\x50\x7f\x00\x00\x01\x00", 9), ""},
      {"no methods", "socks", std::string("\x05\x00", 2), ""},
      {"bad address type", "socks", std::string("\x05\x01\x00\x05\x01\x00\x09\x01\x02\x03\x04\x00\x50", 13), std::string("\x05\x00\x05\x08", 4)},
      {"unknown command", "socks", std::string("\x05\x01\x00\x05\x09\x00\x01\x7f\x00\x00\x01\x00\x50", 13), std::string("\x05\x00\x05\x07", 4)},
      {"empty domain", "socks", std::string("\x05\x01\x00\x05\x01\x00\x03\x00\x00\x50", 10), std::string("\x05\x00", 2)},
      {"garbage request line", "http", "\x01\x02\x03 nonsense\r\n\r\n", "HTTP/1.1 400"},
      {"oversized head", "http", "GET http://a/ HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n", "HTTP/1.1 431"},
      {"relative target", "http", "GET /x HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 400"},
      {"bad connect port", "http", "CONNECT a:99999 HTTP/1.1\r\n\r\n", "HTTP/1.1 400"},
      {"negative content length", "http", "POST http://a/ HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400"},
      {"NUL in the target", "http", std::string("GET http://a/\0 HTTP/1.1\r\n\r\n", 27), "HTTP/1.1 400"},
      {"bare line feeds", "http", "GET /x HTTP/1.1\nHost: a\n\n", "HTTP/1.1 400"},
  };
  for (const auto& c : cases) {
    tcp::socket s(io);
    s.connect(tcp::endpoint(kLoopback, engine->ListeningPort(c.inbound)));
    boost::system::error_code ec;
    asio::write(s, asio::buffer(c.bytes), ec);
    // The client never closes its side, so this read ends only when the engine ends the
    // connection, which is the behaviour under test.
    std::string got = ReadAll(s);
    EXPECT_TRUE(got.starts_with(c.reply_prefix)) << c.name << ": " << Quote(got);
    // The prefix check ignores whatever follows it; the limit makes sure that a refusal stays
    // short and does not, for instance, send the 20000-byte header back.
    EXPECT_LE(got.size(), 200u) << c.name;
  }
  // Still serving.
  Origin origin;
  tcp::socket s(io);
  EXPECT_EQ(SocksConnect(io, s, engine->ListeningPort("socks"), "127.0.0.1", origin.Port()), 0);
}

TEST(Instance, AServerThatResetsMidStreamEndsTheClientsConnection) {
  // The far end sends a little and then resets the connection.
  asio::io_context server_io;
  // The acceptor listens from its construction on, so the engine can connect even before the
  // server thread reaches accept.
  tcp::acceptor acceptor(server_io, tcp::endpoint(kLoopback, 0));
  std::thread server([&] {
    tcp::socket s = acceptor.accept();
    asio::write(s, asio::buffer(std::string("partial")));
    // Lingering with a time of 0 makes close send a reset instead of an orderly end of stream.
    s.set_option(asio::socket_base::linger(true, 0));
    s.close();
  });
  auto engine = startEngine(proxyConfig());
  ASSERT_TRUE(engine);
  asio::io_context io;
  tcp::socket s(io);
  ASSERT_EQ(SocksConnect(io, s, engine->ListeningPort("socks"), "127.0.0.1", acceptor.local_endpoint().port()), 0);
  std::string got = ReadAll(s);
  server.join();
  // A reset may discard bytes that were not yet read, so the client may see any beginning of
  // "partial", or nothing. The check is turned round for that reason: the received text must be a
  // prefix of what was sent.
  EXPECT_TRUE(std::string("partial").starts_with(got)) << got;
  ASSERT_TRUE(engine->Close());
  // A missing counter becomes 99 and fails the check; otherwise at most the 7 bytes of "partial"
  // can have been counted.
  EXPECT_LE(engine->Counter("outbound>>>direct>>>traffic>>>downlink").value_or(99), 7u);
}

size_t halfOpenCount() {
#ifdef _WIN32
  return 500;  // every connection is costly under Wine; Linux runs the full count
#else
  rlimit lim{};
  // Leaves 200 descriptors for everything else in the process and halves the rest. A limit of 1024
  // gives (1024 - 200) / 2 = 412 connections; the full 10000 needs a limit of at least 20200.
  getrlimit(RLIMIT_NOFILE, &lim);
  // Each half-open connection costs a descriptor here and one in the engine.
  return std::min<size_t>(10000, (lim.rlim_cur - 200) / 2);
#endif
}

TEST(Instance, SurvivesThousandsOfHalfOpenConnectionsAndCloseReleasesThem) {
  auto engine = startEngine(proxyConfig());
  ASSERT_TRUE(engine);
  uint16_t port = engine->ListeningPort("socks");
  asio::io_context io;
  std::vector<tcp::socket> idle;
  const size_t n = halfOpenCount();
  for (size_t i = 0; i < n; ++i) {
    tcp::socket s(io);
    boost::system::error_code ec;
    s.connect(tcp::endpoint(kLoopback, port), ec);
    if (ec) break;
    // Version 5 and a promise of two methods, neither of which is sent, so the engine is left
    // waiting for the rest.
    uint8_t partial[] = {5, 2};  // a greeting that never completes
    asio::write(s, asio::buffer(partial), ec);
    idle.push_back(std::move(s));
  }
  // Running out of some resource ends the loop early; up to a tenth may be missing. With n = 412,
  // at least 370 must be open.
  EXPECT_GE(idle.size(), n * 9 / 10);
  Origin origin;
  {
    tcp::socket s(io);
    EXPECT_EQ(SocksConnect(io, s, port, "127.0.0.1", origin.Port()), 0);
    asio::write(s, asio::buffer(std::string("x")));
    char c;
    asio::read(s, asio::buffer(&c, 1));
    EXPECT_EQ(c, 'x');
  }
  ASSERT_TRUE(engine->Close());
  // Every half-open connection was closed by the engine.
  size_t closed = 0;
  for (auto& s : idle) {
    char c;
    boost::system::error_code ec;
    // The engine sent these clients nothing, so the read can only end with an end of stream or a
    // reset, both reported through `ec`. A connection left open would keep this read waiting.
    s.read_some(asio::buffer(&c, 1), ec);
    if (ec) ++closed;
  }
  EXPECT_EQ(closed, idle.size());
  // And the port is free again (address reuse only steps over the closed
  // connections' TIME_WAIT, never over a live listener).
  tcp::acceptor again(io);
  again.open(tcp::v4());
  // Has to be set before bind to have an effect on it.
  again.set_option(tcp::acceptor::reuse_address(true));
  boost::system::error_code ec;
  again.bind(tcp::endpoint(kLoopback, port), ec);
  EXPECT_FALSE(ec) << ec.message();
}

TEST(Instance, CloseIsSafeTwiceAndStartAfterCloseFails) {
  auto engine = startEngine(proxyConfig());
  ASSERT_TRUE(engine);
  EXPECT_TRUE(engine->Close());
  EXPECT_TRUE(engine->Close());
  // Closing is final: an instance that was closed is not started again, and a caller who wants to
  // serve again creates a new one.
  auto again = engine->Start();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "start: the instance is closed");
}

TEST(Instance, ATunDeviceThatCannotOpenFailsTheStart) {
  // No Linux interface can have this name; under Wine the driver library is missing.
  auto config = Parse(R"({"inbounds": [{"tag": "tun", "protocol": "tun", "port": 0, "settings": {"name": "ORLIX-name-too-long", "MTU": 1500}}],
                          "outbounds": [{"protocol": "freedom"}]})");
  ASSERT_TRUE(config) << config.error().Text();
  // Creating succeeds, because the device is opened only by Start. On Linux an interface name has
  // at most 15 characters and this one has 19.
  auto instance = Instance::Create(*config);
  ASSERT_TRUE(instance) << instance.error().Text();
  auto started = (*instance)->Start();
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().Text().find("tun"), std::string::npos) << started.error().Text();
}

TEST(Instance, StartReportsABusyPort) {
  asio::io_context io;
  // Binds and listens at once, and stays in scope to the end of the test, so the port remains
  // taken while the engine tries it.
  tcp::acceptor busy(io, tcp::endpoint(kLoopback, 0));
  uint16_t port = busy.local_endpoint().port();
  auto config = Parse(Sprintf(R"({"inbounds": [{"protocol": "socks", "listen": "127.0.0.1", "port": %d}],
                                  "outbounds": [{"protocol": "freedom"}]})", port));
  ASSERT_TRUE(config);
  auto instance = Instance::Create(*config);
  ASSERT_TRUE(instance);
  auto started = (*instance)->Start();
  ASSERT_FALSE(started);
  // The inbound has no tag, so the error names it by its position. What follows the last colon
  // depends on the system, so only the beginning is compared.
  EXPECT_TRUE(started.error().Text().starts_with(Sprintf("inbounds[0]: listen on 127.0.0.1:%d: ", port)))
      << started.error().Text();
}

// Geo rules read the files of the asset folder the program names, not of
// the folder the process happens to run in.
TEST(Instance, GeoFilesComeFromTheAssetFolderOfItsOptions) {
  orlix::testing::TempDir tmp("orlix-instance-assets");
  const auto& dir = tmp.path();
  std::filesystem::create_directories(dir / "empty");
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // Create reads it. The entry is "RU" and the rule says "geoip:ru": the lookup must not depend on
  // case.
  std::ofstream(dir / "geoip.dat", std::ios::binary) << geo::EncodeIpFile({{"RU", {"5.3.0.0/16"}}});
  auto config = Parse(R"({"outbounds": [{"tag": "direct", "protocol": "freedom"}],
                          "routing": {"rules": [{"outboundTag": "direct", "ip": ["geoip:ru"]}]}})");
  ASSERT_TRUE(config) << config.error().Text();

  auto found = Instance::Create(*config, {.asset_dir = dir.string()});
  EXPECT_TRUE(found) << found.error().Text();
  // The folder exists but holds no files, and Create itself must fail: geo files are read while
  // the router is built, not at Start.
  auto missing = Instance::Create(*config, {.asset_dir = (dir / "empty").string()});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Text().find("geoip.dat"), std::string::npos) << missing.error().Text();
}

TEST(Instance, DialTcpGoesThroughTheFirstOutboundAndHonoursDeadlines) {
  Origin origin;
  auto config = Parse(R"({"log": {"loglevel": "none"}, "outbounds": [{"tag": "proxy", "protocol": "freedom"}]})");
  ASSERT_TRUE(config);
  auto instance = Instance::Create(*config);
  ASSERT_TRUE(instance);
  ASSERT_TRUE((*instance)->Start());
  auto conn = (*instance)->DialTCP("127.0.0.1", origin.Port(), std::chrono::seconds(8));
  ASSERT_TRUE(conn) << conn.error().Text();
  std::string req = "HEAD /generate_204 HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_TRUE((*conn)->Write({reinterpret_cast<const uint8_t*>(req.data()), req.size()}));
  std::string got;
  std::vector<uint8_t> buf(4096);
  // One read may return only part of the head, so pieces are collected until the blank line. A
  // read of 0 means the peer closed; the check on it keeps the loop from running forever.
  while (got.find("\r\n\r\n") == std::string::npos) {
    auto n = (*conn)->Read(buf);
    ASSERT_TRUE(n) << n.error().Text();
    ASSERT_GT(*n, 0u);
    got.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK"));

  // Nothing more comes (the origin waits for a request): the deadline ends the read.
  auto idle = (*instance)->DialTCP("127.0.0.1", origin.Port(), std::chrono::seconds(8));
  ASSERT_TRUE(idle);
  (*idle)->SetDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
  auto r = (*idle)->Read(buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "timeout");

  // Closing the instance ends open connections, a read waiting on one
  // included; later calls fail at once.
  auto waiting = (*instance)->DialTCP("127.0.0.1", origin.Port(), std::chrono::seconds(8));
  ASSERT_TRUE(waiting);
  std::vector<uint8_t> waiting_buf(64);
  // The read needs a thread of its own, as it blocks until Close ends it. The future of std::async
  // waits for its thread when destroyed, and it is declared after the buffer, so the buffer
  // outlives the read.
  auto reading = std::async(std::launch::async, [&] { return (*waiting)->Read(waiting_buf); });
  EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  ASSERT_TRUE((*instance)->Close());
  ASSERT_EQ(reading.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(reading.get());
  EXPECT_FALSE((*conn)->Read(buf));

  asio::io_context io;
  // Binding to a free port and closing it again yields a number on which nothing listens, so the
  // dial is refused.
  tcp::acceptor closed(io, tcp::endpoint(kLoopback, 0));
  uint16_t dead = closed.local_endpoint().port();
  closed.close();
  // The first instance is closed by now and can no longer dial.
  auto fresh = Instance::Create(*config);
  ASSERT_TRUE((*fresh)->Start());
  auto refused = (*fresh)->DialTCP("127.0.0.1", dead, std::chrono::seconds(8));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Text().starts_with(Sprintf("dial 127.0.0.1:%d: ", dead))) << refused.error().Text();
}

TEST(Instance, WritesFailedDialsToTheErrorLogAndConnectionsToTheAccessLog) {
  orlix::testing::TempDir tmp("orlix-engine-log");
  const auto& dir = tmp.path();
  // Doubles each backslash, since a Windows path goes into a JSON string: C:\logs becomes
  // C:\\logs.
  auto escape = [](const std::string& p) {
    std::string out;
    for (char c : p) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
  };
  std::string path = (dir / "engine.log").string();
  std::string access_path = (dir / "access.log").string();
  asio::io_context io;
  tcp::acceptor closed(io, tcp::endpoint(kLoopback, 0));
  uint16_t dead = closed.local_endpoint().port();
  closed.close();
  {
    auto engine = startEngine(R"({"log": {"loglevel": "warning", "access": ")" + escape(access_path) +
                              R"(", "error": ")" + escape(path) + R"("}, "inbounds": [{"tag": "socks", "protocol": "socks", "listen": "127.0.0.1", "port": 0}],
                                  "outbounds": [{"tag": "direct", "protocol": "freedom"}]})");
    ASSERT_TRUE(engine);
    tcp::socket s(io);
    // The client is told 0 although the dial will fail, as the engine answers SOCKS before it
    // connects. The failure shows only as the closed connection and the line in the error log.
    EXPECT_EQ(SocksConnect(io, s, engine->ListeningPort("socks"), "127.0.0.1", dead), 0);
    // Waits until the engine ends the connection, so the dial has failed before the engine is
    // destroyed at the end of this block; Close would drop a dial still pending. The log files are
    // read only after that.
    ReadAll(s);
  }
  // A file that is missing or empty gives an empty line, and the searches below then fail.
  auto firstLine = [](const std::string& p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return line;
  };
  std::string error_line = firstLine(path);
  EXPECT_NE(error_line.find(Sprintf("[Warning] socks: 127.0.0.1:%d -> direct: ", dead)), std::string::npos) << error_line;
  std::string access_line = firstLine(access_path);
  EXPECT_NE(access_line.find(Sprintf(" accepted tcp:127.0.0.1:%d [socks >> direct]", dead)), std::string::npos)
      << access_line;
}

}  // namespace
}  // namespace orlix::engine
