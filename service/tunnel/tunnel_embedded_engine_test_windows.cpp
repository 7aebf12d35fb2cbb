// The engine's TUN failures reach the manager in the manager's own terms.
// Wine has no Wintun driver beside the test program: the driver failure is
// the real one every machine without the library takes.
#include <gtest/gtest.h>

#include "service/tunnel/tunnel_embedded_engine.h"

namespace orlix::tunnel {
namespace {

TEST(EmbeddedEngine, AMissingTunDriverFailsTheStartAsTheDriversKind) {
  EmbeddedEngine engine;
  auto instance = engine.Create(R"({
    "inbounds": [{"tag": "tun", "protocol": "tun", "port": 0, "settings": {"name": "ORLIX", "MTU": 1500}}],
    "outbounds": [{"tag": "direct", "protocol": "freedom"}]})");
  ASSERT_TRUE(instance) << instance.error().Text();
  auto started = (*instance)->Start();
  ASSERT_FALSE(started);
  EXPECT_EQ(FindKind(started.error()), TunnelEngine::kDriverKind) << started.error().Text();
  EXPECT_NE(started.error().Text().find("wintun.dll"), std::string::npos) << started.error().Text();
  EXPECT_TRUE((*instance)->Close());
}

}  // namespace
}  // namespace orlix::tunnel
