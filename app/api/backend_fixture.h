#pragma once
// Two fake API hosts on port 443 of their own loopback addresses (API hosts
// are bare names, so the port cannot move), a local DNS-over-HTTPS resolver,
// and an API wired to them through a fixed "system" resolver.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/api/api.h"
#include "common/log.h"
#include "common/net/resolver.h"
#include "testing/https/server.h"
#include "testing/certs/certs.h"

namespace orlix::api {

inline const std::string kHostA = "a.api.test";
inline const std::string kHostB = "b.api.test";

using testing::Received;
using testing::Reply;

class Backend {
 public:
  testing::TestCa ca;
  const std::string addrA = testing::UniqueLoopbackAddress(1);
  const std::string addrB = testing::UniqueLoopbackAddress(2);
  testing::KeyPair leaf = ca.Issue({kHostA, kHostB, "127.0.0.1"});
  std::unique_ptr<testing::TestHttpServer> a, b;
  // The DNS-over-HTTPS resolver: host name -> JSON answer.
  std::map<std::string, std::string> dohAnswers;
  std::unique_ptr<testing::TestHttpServer> doh;
  std::vector<std::string> logLines;

  Backend() {
    doh = std::make_unique<testing::TestHttpServer>(leaf.cert_pem, leaf.key_pem, [this](const Received& r) {
      std::string name = r.target.substr(r.target.find("name=") + 5);
      auto it = dohAnswers.find(name);
      return Reply{.body = it == dohAnswers.end() ? R"({"Status":3})" : it->second};
    });
    log::SetSink([this](std::string_view line) { logLines.emplace_back(line); });
  }
  ~Backend() { log::SetSink(nullptr); }

  // Starts host A or B with `handler` (and `pair` as its certificate).
  void Serve(std::unique_ptr<testing::TestHttpServer>& slot, const std::string& addr, testing::TestHttpServer::Handler h,
             const testing::KeyPair* pair = nullptr) {
    const auto& kp = pair ? *pair : leaf;
    slot.reset();  // its port is needed again
    slot = std::make_unique<testing::TestHttpServer>(kp.cert_pem, kp.key_pem, std::move(h), addr, 443);
  }
  void ServeA(testing::TestHttpServer::Handler h, const testing::KeyPair* pair = nullptr) { Serve(a, addrA, std::move(h), pair); }
  void ServeB(testing::TestHttpServer::Handler h, const testing::KeyPair* pair = nullptr) { Serve(b, addrB, std::move(h), pair); }

  static std::string DohAnswer(const std::string& ip) {
    return R"({"Status":0,"Answer":[{"name":"x","type":1,"TTL":60,"data":")" + ip + R"("}]})";
  }

  // An API whose first pass resolves the hosts through `table`.
  std::unique_ptr<API> MakeAPI(std::map<std::string, std::vector<std::string>> table, Options o = {}) {
    o.settings.apiHosts = {kHostA, kHostB};
    o.settings.resolvers = {"https://127.0.0.1:" + std::to_string(doh->Port()) + "/dns-query?type=A&name="};
    o.settings.botUrl = "https://t.me/test_bot";
    o.systemResolver = std::make_shared<net::FixedResolver>(std::move(table));
    o.extraRootCaPem = ca.CertPem();
    return NewAPI("1.0.1", "Test PC", std::move(o));
  }
  std::unique_ptr<API> MakeAPI() { return MakeAPI({{kHostA, {addrA}}, {kHostB, {addrB}}}); }

  std::string Log() const {
    std::string all;
    for (const auto& l : logLines) all += l;
    return all;
  }
};

inline Reply Json(std::string body, int status = 200) { return Reply{.status = status, .body = std::move(body)}; }

}  // namespace orlix::api
