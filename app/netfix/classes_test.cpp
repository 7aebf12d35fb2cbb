// The failure classes of real connection failures, from a client against
// loopback servers with the certificates that cause them.
#include <gtest/gtest.h>

#include "app/netfix/reason.h"
#include "common/net/http_client.h"
#include "testing/https/server.h"
#include "testing/certs/certs.h"

namespace orlix::netfix {
namespace {

using orlix::testing::Received;
using orlix::testing::Reply;

TEST(FailureClasses, RealFailuresAreRecognised) {
  orlix::testing::TestCa ca;
  // This authority issues for the right name, but the client is given only `ca` as an extra root,
  // so just the issuer is wrong.
  orlix::testing::TestCa stranger("Intercepting Proxy CA");
  const std::vector<std::string> names = {"svc.test"};
  // One server setup and the class its failure must get. Apart from the hanging case, each
  // certificate has a single defect.
  struct Case {
    const char* name;
    orlix::testing::KeyPair pair;
    bool hang;
    std::string_view want;
  };
  const std::vector<Case> cases = {
      {"expired", ca.IssueExpired(names), false, "clock"},
      {"not yet valid", ca.IssueNotYetValid(names), false, "clock"},
      {"other host", ca.Issue({"elsewhere.test"}), false, "mitm"},
      {"unknown authority", stranger.Issue(names), false, "mitm"},
      {"never answers", ca.Issue(names), true, "timeout"},
  };
  net::ClientOptions o;
  // Ends the case that never answers. The certificate cases have to fail within it too, or they
  // would be classed as "timeout".
  o.timeout = std::chrono::milliseconds(300);
  // Only svc.test resolves, so the certificate cases reach the local server under the name being
  // checked.
  o.resolver = std::make_shared<net::FixedResolver>(std::map<std::string, std::vector<std::string>>{{"svc.test", {"127.0.0.1"}}});
  o.extra_root_ca_pem = ca.CertPem();
  net::Client client(o);
  for (const auto& c : cases) {
    orlix::testing::TestHttpServer srv(c.pair.cert_pem, c.pair.key_pem, [&](const Received&) {
      // The stalling server has a valid certificate, so the handshake passes and only the missing
      // reply can fail the request.
      return c.hang ? Reply{.stall = true} : Reply{.body = "{}"};
    });
    net::Request req;
    req.url = "https://svc.test:" + std::to_string(srv.Port()) + "/";
    auto r = client.Do(req);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(netReason(r.error()), c.want) << c.name << ": " << r.error().Text();
  }

  net::Request refused;
  // Port 1 is expected to have no listener; a refused connection shares the class "reset".
  refused.url = "https://svc.test:1/";
  auto r = client.Do(refused);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(netReason(r.error()), "reset") << r.error().Text();

  net::Request unknown;
  // This name is not in the resolver's table, so the request fails before any connection is tried.
  unknown.url = "https://nowhere.test/";
  r = client.Do(unknown);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(netReason(r.error()), "dns") << r.error().Text();
}

}  // namespace
}  // namespace orlix::netfix
