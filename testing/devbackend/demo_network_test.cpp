// The demo VPN server as the product meets it: real v2ray with the demo
// configuration, each server of the handshake probed through the product's
// own engine to the demo site, and destinations off this machine dropped.
#include "testing/devbackend/demo_network.h"

#include <gtest/gtest.h>

#include "common/clock.h"
#include "engine/testing/v2ray_peer.h"
#include "service/ping/embedded_engine.h"
#include "service/ping/ping.h"
#include "testing/devbackend/site_server.h"

namespace orlix::devbackend {
namespace {

namespace testpeer = engine::protocols::testpeer;
using namespace std::chrono_literals;

TEST(DemoNetwork, EveryServerReachesTheDemoSiteAndNothingElse) {
  SiteServer site(DemoSite(), "127.0.0.1", 0);
  DemoNetwork n;
  n.vlessPort = testpeer::FreePort();
  n.vmessPort = testpeer::FreePort();
  n.vlessId = "4f7f5a3e-6b7a-4d63-9f0e-2f6a1d0c9b11";
  n.vmessId = "a3c1e2d4-5b6f-4a7e-8c9d-0e1f2a3b4c5d";
  std::string error;
  auto v2ray = testpeer::V2rayProcess::Start(json::Dump(DemoServerConfig(n)), {n.vlessPort, n.vmessPort}, error);
  ASSERT_NE(v2ray, nullptr) << error;

  ping::EmbeddedEngine engine;
  RealClock clock;
  ping::Prober toSite(engine, clock, {.host = "localhost", .port = site.Port()});
  ping::Prober elsewhere(engine, clock, {.host = "example.invalid", .port = 80, .exchange_timeout = 2s});
  ping::Prober farAddress(engine, clock, {.host = "10.255.255.1", .port = 80, .exchange_timeout = 2s});
  json::Value servers = DemoServers(n);
  for (const auto& s : servers) {
    const std::vector<json::Value> outbounds{s["outboundConfig"]};
    EXPECT_GT(toSite.One(outbounds, ""), 0) << s["name"];
    EXPECT_EQ(elsewhere.One(outbounds, ""), -1) << s["name"];
    EXPECT_EQ(farAddress.One(outbounds, ""), -1) << s["name"];
  }
}

}  // namespace
}  // namespace orlix::devbackend
