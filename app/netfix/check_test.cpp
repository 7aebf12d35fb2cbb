/*
 * Runs the whole check against loopback HTTPS servers and compares the report line by line with
 * patterns. One server plays the API host and another the DNS-over-HTTPS resolver, while a fixed
 * table stands in for system DNS. One host resolves both ways and has a working and a refusing
 * address; the other resolves nowhere, which covers the failure lines.
 */
#include "app/netfix/check.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "testing/https/server.h"
#include "testing/certs/certs.h"

namespace orlix::netfix {
namespace {

using orlix::testing::Received;
using orlix::testing::Reply;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(NetCheck, ReportsEachHostStepByStep) {
  orlix::testing::TestCa ca;
  const std::string addr = orlix::testing::UniqueLoopbackAddress(1);
  // Nothing is started on this address, so its port 443 should refuse the connection.
  const std::string closed = orlix::testing::UniqueLoopbackAddress(9);
  auto leaf = ca.Issue({"svc.test", "127.0.0.1"});
  // netCheck always uses port 443, so this server has to listen there and the test must be allowed
  // to bind it.
  orlix::testing::TestHttpServer svc(leaf.cert_pem, leaf.key_pem, [](const Received&) { return Reply{.status = 404, .body = "x"}; },
                                  addr, 443);
  orlix::testing::TestHttpServer resolver(leaf.cert_pem, leaf.key_pem, [&](const Received& r) {
    // The host name is appended to the URL prefix, so it ends the request target.
    if (r.target.ends_with("svc.test")) {
      // The refusing address comes first, so the DoH request succeeds only if the client goes on
      // to the second one.
      return Reply{.body = R"({"Answer":[{"type":1,"data":")" + closed + R"("},{"type":1,"data":")" + addr + R"("}]})"};
    }
    // An answer without records must read as "no A records".
    return Reply{.body = R"({"Status":3})"};
  });

  CheckOptions o;
  o.apiHosts = {"svc.test", "gone.test"};
  o.doh = std::make_shared<DoH>(
      std::vector<std::string>{"https://127.0.0.1:" + std::to_string(resolver.Port()) + "/dns-query?type=A&name="},
      ca.CertPem());
  o.systemResolver = std::make_shared<net::FixedResolver>(std::map<std::string, std::vector<std::string>>{{"svc.test", {addr}}});
  o.extraRootCaPem = ca.CertPem();

  const auto lines = Lines(netCheck("1.0.1", o));
  const std::string d = R"(\d+(\.\d+)?(ms|s))";
  const std::string https = "(https \\(system DNS\\)|https \\(DoH\\))";
  const std::vector<std::string> want = {
      R"(ORLIX\.net 1\.0\.1, \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))",
      R"(HTTPS_PROXY set=(true|false) HTTP_PROXY set=(true|false))",
      "",
      "== svc\\.test",
      "system DNS: \\[" + addr + "\\] <nil>",
      "DNS over HTTPS: \\[" + closed + " " + addr + "\\] <nil>",
      "tcp " + addr + ":443: <nil> in " + d,  // once, though both lookups name it
      "tcp " + closed + ":443: dial: .*refused.* in " + d,
      https + ": HTTP 404 in " + d,
      https + ": HTTP 404 in " + d,
      "",
      "== gone\\.test",
      "system DNS: \\[\\] lookup gone\\.test: no such host",
      "DNS over HTTPS: \\[\\] doh: no A records",
      https + ": dns: .+",
      https + ": dns: .*doh: no A records",
      "",
  };
  // Stops here on a wrong count, as the loop below indexes lines by the size of want.
  ASSERT_EQ(lines.size(), want.size()) << ::testing::PrintToString(lines);
  for (size_t i = 0; i < want.size(); ++i) {
    // regex_match needs the whole line to fit, so extra text at either end fails.
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(want[i]))) << "line " << i << ": " << lines[i];
  }
  EXPECT_NE(lines[8], lines[9]);
}

}  // namespace
}  // namespace orlix::netfix
