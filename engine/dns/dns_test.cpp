/*
 * Exercises the DNS codec with round trips and malformed input, then the resolver against a local
 * test server over UDP. The resolver tests run each coroutine to its end with runCoroutine and
 * move a FakeClock instead of waiting for a TTL to pass. The server's query counter tells whether
 * an answer came from the network or from hosts and the cache.
 */
#include "engine/dns/resolver.h"

#include <gtest/gtest.h>

#include "common/testing/fake_clock.h"
#include "engine/dns/message.h"
#include "engine/outbound/outbounds.h"
#include "engine/testing/peers.h"

namespace orlix::engine {
namespace {

using boost::asio::ip::make_address;

// A failure is rethrown inside the completion handler, so it leaves through io.run() and reaches
// the calling test.
template <class T>
T runCoroutine(asio::io_context& io, awaitable<T> a) {
  std::optional<T> out;
  asio::co_spawn(io, std::move(a), [&](std::exception_ptr e, T v) {
    if (e) std::rethrow_exception(e);
    out = std::move(v);
  });
  // A context that ran out of work stays stopped, and run() would return at once; restart() lets
  // several calls share one io_context.
  io.restart();
  io.run();
  return std::move(*out);
}

// Dials the server directly, without routing. The name lookup callback returns nothing because
// these tests give the server as an IP address.
Resolver::PacketDialer udpDialer() {
  return [](const Destination& d) -> awaitable<std::unique_ptr<PacketConn>> {
    Dialer dialer;
    auto s = co_await dialer.OpenUdp(!d.address.IsDomain() && d.address.ip.is_v6());
    co_return NewUdpPacketConn(std::move(s), [](const Address&) -> awaitable<std::vector<boost::asio::ip::address>> {
      co_return std::vector<boost::asio::ip::address>{};
    });
  };
}

TEST(DnsMessage, RoundTripsQueriesAndReplies) {
  auto q = dns::BuildQuery(0x1234, "Example.TEST", dns::kTypeA);
  ASSERT_TRUE(q);
  auto question = dns::ParseQuestion({reinterpret_cast<const uint8_t*>(q->data()), q->size()});
  ASSERT_TRUE(question);
  EXPECT_EQ(question->id, 0x1234);
  EXPECT_EQ(question->name, "example.test");
  // BuildReply leaves ::1 out because the question asks for A, and its header count covers only
  // the two records written.
  std::vector<dns::Record> records{{make_address("192.0.2.1"), 60}, {make_address("::1"), 60}, {make_address("192.0.2.2"), 30}};
  std::string reply = dns::BuildReply(*question, records, 0);
  auto answer = dns::ParseAnswer({reinterpret_cast<const uint8_t*>(reply.data()), reply.size()}, dns::kTypeA);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->records.size(), 2u);  // the AAAA record is not an answer to A
  EXPECT_EQ(answer->records[1].address, make_address("192.0.2.2"));
  EXPECT_EQ(answer->records[1].ttl, 30u);

  // In turn: an empty name, an empty label in the middle, a lone dot with no label before it, and
  // a label one byte over the limit of 63.
  for (const std::string& bad : {std::string(), std::string("a..b"), std::string("."), std::string(64, 'a')})
    EXPECT_FALSE(dns::BuildQuery(1, bad, 1)) << bad;
  // A compression pointer that points at itself must not loop.
  std::string loop = std::string("\x00\x01\x81\x80\x00\x01\x00\x01\x00\x00\x00\x00\xc0\x0c", 14);
  // The header takes 12 bytes, so c0 0c at offset 12 leads back to offset 12. readName gives up
  // after 32 jumps and both parsers fail.
  EXPECT_FALSE(dns::ParseQuestion({reinterpret_cast<const uint8_t*>(loop.data()), loop.size()}));
  EXPECT_FALSE(dns::ParseAnswer({reinterpret_cast<const uint8_t*>(loop.data()), loop.size()}, 1));
}

TEST(Resolver, HostsThenServersWithTtlCache) {
  testing::DnsServer server({{"site.test", "192.0.2.10"}}, 60);
  DnsConfig config;
  config.servers.push_back({"127.0.0.1", server.Port()});
  config.hosts.push_back({"pinned.test", {"203.0.113.5", "2001:db8::5"}});
  config.hosts.push_back({"domain:wild.test", {"203.0.113.6"}});
  config.query_strategy = QueryStrategy::kUseIpv4;
  FakeClock clock;
  Resolver resolver(config, udpDialer(), clock);
  asio::io_context io;

  auto pinned = runCoroutine(io, resolver.Lookup("Pinned.Test."));
  ASSERT_TRUE(pinned);
  EXPECT_EQ(*pinned, std::vector<boost::asio::ip::address>{make_address("203.0.113.5")});  // UseIPv4
  auto wild = runCoroutine(io, resolver.Lookup("a.b.wild.test"));
  ASSERT_TRUE(wild);
  EXPECT_EQ(wild->front(), make_address("203.0.113.6"));
  EXPECT_EQ(server.Queries(), 0);

  auto site = runCoroutine(io, resolver.Lookup("site.test"));
  ASSERT_TRUE(site) << site.error().Text();
  EXPECT_EQ(site->front(), make_address("192.0.2.10"));
  EXPECT_EQ(server.Queries(), 1);
  ASSERT_TRUE(runCoroutine(io, resolver.Lookup("site.test")));
  EXPECT_EQ(server.Queries(), 1);  // from the cache
  clock.Advance(std::chrono::seconds(61));
  ASSERT_TRUE(runCoroutine(io, resolver.Lookup("site.test")));
  EXPECT_EQ(server.Queries(), 2);  // expired

  auto unknown = runCoroutine(io, resolver.Lookup("nowhere.test"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "dns: \"nowhere.test\": no address");
}

TEST(Resolver, AnswersRawQueries) {
  testing::DnsServer server(std::map<std::string, std::string>{{"site.test", "192.0.2.10"}});
  DnsConfig config;
  config.servers.push_back({"127.0.0.1", server.Port()});
  config.query_strategy = QueryStrategy::kUseIpv4;
  FakeClock clock;
  Resolver resolver(config, udpDialer(), clock);
  asio::io_context io;
  // The A query reaches the server. Under kUseIpv4 the AAAA query gets an empty reply with rcode
  // 0, which still parses and keeps id 77.
  struct Case {
    uint16_t type;
    size_t answers;
  } cases[] = {{dns::kTypeA, 1}, {dns::kTypeAAAA, 0}};
  for (const auto& c : cases) {
    auto q = dns::BuildQuery(77, "site.test", c.type);
    std::vector<uint8_t> query(q->begin(), q->end());
    std::string reply = runCoroutine(io, resolver.Answer(query));
    auto a = dns::ParseAnswer({reinterpret_cast<const uint8_t*>(reply.data()), reply.size()}, c.type);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->id, 77);
    EXPECT_EQ(a->records.size(), c.answers);
  }
  std::vector<uint8_t> garbage{1, 2, 3};
  EXPECT_EQ(runCoroutine(io, resolver.Answer(garbage)), "");
}

}  // namespace
}  // namespace orlix::engine
