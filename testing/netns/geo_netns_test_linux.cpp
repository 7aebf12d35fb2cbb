// "Russian destinations direct" with the geo files the build made: the
// service in the client namespace, a real v2ray server and a web server in
// the internet namespace, which also holds a Russian and a German address of
// its own. Traffic to the Russian one must leave directly, the rest through
// the server, and only the latter is counted on the proxy outbound.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include "common/format.h"
#include "common/json.h"
#include "service/ipc/client.h"
#include "service/ipc/records.h"
#include "testing/netns/netns.h"
#include "testing/netns/peer_server.h"
#include "testing/netns/vless_service.h"

namespace orlix::netns {
namespace {

using json::Value;

constexpr uint16_t kWebPort = 8080;
// Addresses in geoip:ru and geoip:de: Yandex's public resolver, Yandex's
// IPv6 front and heise online.
constexpr const char* kRussian4 = "77.88.8.8";
constexpr const char* kRussian6 = "2a02:6b8::feed:ff";
constexpr const char* kGerman4 = "193.99.144.80";

class GeoNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ns = Namespaces::Create();
    ASSERT_TRUE(ns.has_value()) << ns.error().Text();
    ns_ = std::move(*ns);
    dir_ = MakeTempDir();
    for (const auto& step : std::vector<std::vector<std::string>>{
             {"ip", "addr", "add", Sprintf("%s/32", kRussian4), "dev", "lo"},
             {"ip", "addr", "add", Sprintf("%s/32", kGerman4), "dev", "lo"},
             {"ip", "-6", "addr", "add", Sprintf("%s/128", kRussian6), "dev", "lo"}}) {
      auto r = ns_->Run(ns_->internet(), step);
      ASSERT_EQ(r.exit_code, 0) << r.output;
    }
    auto web = PeerServer::Start(ns_->internet(), kWebPort);
    ASSERT_TRUE(web.has_value()) << web.error().Text();
    web_ = std::move(*web);

    auto v2ray = StartVlessServer(ns_->internet(), kInternet4, dir_,
                                  {{"log", {{"loglevel", "warning"}}}, {"outbounds", Value::array({{{"protocol", "freedom"}}})}});
    ASSERT_TRUE(v2ray.has_value()) << v2ray.error().Text();
    v2ray_ = std::move(*v2ray);

    // The service reads geoip.dat and geosite.dat beside itself, where the
    // build put them. Its pipe lives in this run's folder, for both sides.
    ::setenv("ORLIX_PIPE_DIR", dir_.c_str(), 1);
    pipe_ = Sprintf(R"(\\.\pipe\orlix-geo-netns-%d)", ::getpid());
    auto service = StartService(ns_->client(), dir_, dir_, pipe_);
    ASSERT_TRUE(service.has_value()) << service.error().Text();
    service_ = std::move(*service);
  }

  void TearDown() override {
    service_.reset();
    v2ray_.reset();
    web_.reset();
    ns_.reset();
    std::filesystem::remove_all(dir_);
  }

  ipc::Status Call(const std::string& method, const ipc::ConnectParams* p = nullptr) {
    ipc::Client c(pipe_);
    ipc::Status st;
    auto r = p ? c.Call(method, *p, st) : c.CallNoParams(method, st);
    EXPECT_TRUE(r.has_value()) << method << ": " << (r ? "" : r.error().Text());
    return st;
  }

  bool Connect(const std::string& mode) {
    ipc::ConnectParams p;
    p.outbounds = {VlessOutbound(kInternet4)};
    p.server = "geo";
    p.mode = mode;
    p.ru_direct = true;
    p.split.mode = "off";
    auto st = Call("connect", &p);
    EXPECT_EQ(st.state, "on") << st.error << "\n" << ReadText(dir_ / "service.out");
    return st.state == "on";
  }

  // What curl in the client namespace got back: the peer address the web
  // server saw, or empty.
  std::string Curl(const std::vector<std::string>& extra, const std::string& url) {
    return netns::Curl(*ns_, ns_->client(), extra, url);
  }

  uint64_t ProxyBytes() {
    auto st = Call("status");
    return st.rx + st.tx;
  }

  std::unique_ptr<Namespaces> ns_;
  std::filesystem::path dir_;
  std::unique_ptr<PeerServer> web_;
  std::unique_ptr<Process> v2ray_;
  std::unique_ptr<Process> service_;
  std::string pipe_;
};

TEST_F(GeoNetns, RussianDestinationsGoDirectAndTheRestThroughTheServer) {
  const std::string web4 = Sprintf("http://%s:%d/", kRussian4, kWebPort);
  const std::string web6 = Sprintf("http://[%s]:%d/", kRussian6, kWebPort);
  const std::string german = Sprintf("http://%s:%d/", kGerman4, kWebPort);
  const std::string vk = Sprintf("http://vk.com:%d/", kWebPort);
  const std::string site = Sprintf("http://site.example:%d/", kWebPort);
  const std::vector<std::string> http_proxy = {"-x", "http://127.0.0.1:10809"};
  // Through the TUN device the engine learns a name from the request only.
  const std::vector<std::string> vk_german = {"--resolve", Sprintf("vk.com:%d:%s", kWebPort, kGerman4)};
  const std::vector<std::string> site_russian = {"--resolve", Sprintf("site.example:%d:%s", kWebPort, kRussian4)};
  struct Case {
    const char* what;
    const char* mode;
    std::vector<std::string> curl;
    std::string url;
    std::string peer;  // what the web server saw: the client, or the server's side
    bool proxied;
  };
  const Case cases[] = {
      {"Russian address by the HTTP proxy", "proxy", http_proxy, web4, kClient4, false},
      {"German address by the HTTP proxy", "proxy", http_proxy, german, kGerman4, true},
      {"Russian address through the TUN device", "tun", {}, web4, kClient4, false},
      {"Russian IPv6 address through the TUN device", "tun", {}, web6, kClient6, false},
      {"German address through the TUN device", "tun", {}, german, kGerman4, true},
      {"a Russian site at a German address", "tun", vk_german, vk, kClient4, false},
      {"another site at a Russian address", "tun", site_russian, site, kClient4, false},
  };
  std::string mode;
  for (const auto& c : cases) {
    if (c.mode != mode) {
      mode = c.mode;
      ASSERT_TRUE(Connect(mode));
    }
    SCOPED_TRACE(Sprintf("%s (%s mode)", c.what, c.mode));
    uint64_t before = ProxyBytes();
    EXPECT_EQ(Curl(c.curl, c.url), c.peer) << ReadText(dir_ / "service.out");
    uint64_t after = ProxyBytes();
    if (c.proxied) {
      EXPECT_GT(after, before);
    } else {
      EXPECT_EQ(after, before);
    }
  }
  EXPECT_EQ(Call("disconnect").state, "off");
}

}  // namespace
}  // namespace orlix::netns
