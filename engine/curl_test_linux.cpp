// curl, a real client, through the SOCKS (socks5h) and HTTP inbounds.

#include <gtest/gtest.h>

#include "common/format.h"
#include "engine/instance.h"
#include "engine/testing/peers.h"
#include "testing/shell/shell.h"

namespace orlix::engine {
namespace {

// Sends curl through one running engine by four routes, two for each inbound, and compares each
// body with the one the local origin serves.
TEST(Curl, FetchesThroughSocksAndHttpInbounds) {
  testing::Origin origin;
  auto config = Parse(R"({"log": {"loglevel": "none"},
    "inbounds": [{"tag": "socks", "protocol": "socks", "listen": "127.0.0.1", "port": 0, "settings": {"auth": "noauth"}},
                 {"tag": "http", "protocol": "http", "listen": "127.0.0.1", "port": 0}],
    "outbounds": [{"tag": "direct", "protocol": "freedom"}]})");
  ASSERT_TRUE(config);
  auto engine = Instance::Create(*config);
  ASSERT_TRUE(engine);
  ASSERT_TRUE((*engine)->Start());
  // The configuration asks for port 0, so the system picks the ports and they are read after
  // Start.
  uint16_t socks = (*engine)->ListeningPort("socks"), http = (*engine)->ListeningPort("http");
  // --socks5-hostname leaves resolving the name to the proxy. --proxytunnel forces CONNECT for a
  // plain http URL, which curl would otherwise send to the proxy as a forwarded request.
  struct Case {
    const char* name;
    std::string args;
  } cases[] = {
      {"socks5h with a name", Sprintf("--socks5-hostname 127.0.0.1:%d http://localhost:%d/a", socks, origin.Port())},
      {"socks5 with an address", Sprintf("--socks5 127.0.0.1:%d http://127.0.0.1:%d/b", socks, origin.Port())},
      {"http forwarding", Sprintf("--proxy http://127.0.0.1:%d http://127.0.0.1:%d/c", http, origin.Port())},
      {"http CONNECT", Sprintf("--proxytunnel --proxy http://127.0.0.1:%d http://localhost:%d/d", http, origin.Port())},
  };
  for (const auto& c : cases) {
    // The time limit turns a hung relay into a failed comparison, and EXPECT lets the remaining
    // cases run.
    std::string body = orlix::testing::Shell("curl -sS --max-time 5 --noproxy '' " + c.args).second;
    EXPECT_EQ(body, testing::Origin::kBody) << c.name;
  }
}

}  // namespace
}  // namespace orlix::engine
