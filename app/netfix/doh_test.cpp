/*
 * Tests DoH lookups, and the HTTP client built on them, against HTTPS servers on loopback. The
 * fixture issues one certificate and runs two resolvers whose JSON answers are strings that a test
 * may replace before it asks. Each test then builds DoH objects from the resolver prefixes it
 * wants. What the servers recorded shows who was asked and how, and netReason turns failures into
 * their classes.
 */
#include "app/netfix/doh.h"

#include <gtest/gtest.h>

#include "app/netfix/reason.h"
#include "testing/https/server.h"
#include "testing/certs/certs.h"

namespace orlix::netfix {
namespace {

using orlix::testing::Received;
using orlix::testing::Reply;

std::string Records(const std::string& list) { return R"({"Status":0,"Answer":[)" + list + "]}"; }

// Members initialise in declaration order, which matters here: the CA must exist before it issues
// the leaf, and both servers take their certificate and key from that leaf.
class Resolvers : public ::testing::Test {
 protected:
  orlix::testing::TestCa ca;
  // Names the loopback address because the resolvers are addressed by IP, and svc.test for the
  // service that the client test dials.
  orlix::testing::KeyPair leaf = ca.Issue({"127.0.0.1", "svc.test"});
  std::string first = Records(R"({"type":5,"data":"alias.test."})");
  std::string second = Records(R"({"type":1,"data":"not-an-ip"},{"type":1,"data":"10.1.2.3"},{"type":1,"data":"10.1.2.4"})");
  // The handler reads the string when a request arrives, so assigning a new one changes the next
  // answer without restarting the server.
  orlix::testing::TestHttpServer one{leaf.cert_pem, leaf.key_pem, [this](const Received&) { return Reply{.body = first}; }};
  orlix::testing::TestHttpServer two{leaf.cert_pem, leaf.key_pem, [this](const Received&) { return Reply{.body = second}; }};

  // The path has to end in "name=", as the host is appended straight to the prefix.
  static std::string Prefix(uint16_t port, std::string path = "/dns-query?type=A&name=") {
    return "https://127.0.0.1:" + std::to_string(port) + path;
  }
  DoH Make(std::vector<std::string> prefixes) { return DoH(std::move(prefixes), ca.CertPem()); }
};

TEST_F(Resolvers, AliasesOnlyMeanNoAddressesAndTheNextResolverIsAsked) {
  DoH doh = Make({Prefix(one.Port()), Prefix(two.Port(), "/resolve?type=A&name=")});
  auto r = doh.dohLookup("api.example.test");
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(*r, (std::vector<std::string>{"10.1.2.3", "10.1.2.4"}));  // the bad record is skipped
  ASSERT_EQ(one.Requests().size(), 1u);
  EXPECT_EQ(one.Requests()[0].target, "/dns-query?type=A&name=api.example.test");
  EXPECT_EQ(one.Requests()[0].headers.at("accept"), "application/dns-json");
  EXPECT_EQ(two.Requests()[0].target, "/resolve?type=A&name=api.example.test");
}

TEST_F(Resolvers, UnreachableFirstResolverThenCachedAnswer) {
  // Expects nothing to listen on port 1, so that the connection fails and the second resolver must
  // answer.
  DoH doh = Make({"https://127.0.0.1:1/dns-query?type=A&name=", Prefix(two.Port())});
  ASSERT_TRUE(doh.dohLookup("h.test").has_value());
  ASSERT_EQ(two.Requests().size(), 1u);
  auto again = doh.dohLookup("h.test");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->front(), "10.1.2.3");
  EXPECT_EQ(two.Requests().size(), 1u) << "a cached host is not asked again";
}

TEST_F(Resolvers, FailuresOfEveryResolverAreDnsFailures) {
  struct Case {
    const char* name;
    std::string answer;
    std::string wantText;
  };
  // The oversized answer is a good A record padded with 70000 spaces, which is past 65536 bytes,
  // so its length is all that is wrong with it. The "wrong shape" row has a string where the type
  // number belongs.
  const std::vector<Case> cases = {
      {"no records", Records(R"({"type":5,"data":"x."})"), "doh: no A records"},
      {"not JSON", "<html>", "doh: "},
      {"wrong shape", R"({"Answer":[{"type":"A","data":"1.2.3.4"}]})", "doh: "},
      {"over 64 KiB", Records(R"({"type":1,"data":"1.2.3.4"})" + std::string(70000, ' ')), "doh: "},
      {"no Answer", R"({"Status":2})", "doh: no A records"},
  };
  for (const auto& c : cases) {
    // Both resolvers give the same bad answer, so neither can make up for the other, and the new
    // DoH brings no cache from the case before.
    first = c.answer;
    second = c.answer;
    DoH doh = Make({Prefix(one.Port()), Prefix(two.Port())});
    auto r = doh.dohLookup("h.test");
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_TRUE(r.error().Text().starts_with(c.wantText)) << c.name << ": " << r.error().Text();
    EXPECT_EQ(netReason(r.error()), "dns") << c.name;
  }
}

TEST_F(Resolvers, DoHClientDialsResolvedAddressesInOrderAndChecksTheName) {
  orlix::testing::TestHttpServer svc{leaf.cert_pem, leaf.key_pem, [](const Received&) { return Reply{.body = "{}"}; }};
  // The first address refuses; the second is the service. The certificate
  // is checked against svc.test, not against the address dialled.
  second = Records(R"({"type":1,"data":"127.0.0.2"},{"type":1,"data":"127.0.0.1"})");
  auto doh = std::make_shared<DoH>(std::vector<std::string>{Prefix(two.Port())}, ca.CertPem());
  auto client = newDoHClient(doh, {.extraRootCaPem = ca.CertPem()});
  net::Request req;
  req.url = "https://svc.test:" + std::to_string(svc.Port()) + "/";
  auto r = client->Do(req);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(svc.Requests().at(0).headers.at("host"), "svc.test:" + std::to_string(svc.Port()));

  // The resolver still gives the same two addresses for any name, so the certificate's names
  // decide this call.
  req.url = "https://other.test:" + std::to_string(svc.Port()) + "/";
  auto wrong = client->Do(req);  // resolves to the same server, whose certificate does not name other.test
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(netReason(wrong.error()), "mitm") << wrong.error().Text();
}

}  // namespace
}  // namespace orlix::netfix
