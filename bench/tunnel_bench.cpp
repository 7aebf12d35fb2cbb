// The tunnel manager and the probe against a local v2ray server: time from a
// proxy-mode connect to "on", the cost of a status read while 1,000
// connections run through the local proxy, and a probe of 20 servers.
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "common/clock.h"
#include "common/format.h"
#include "common/json.h"
#include "common/log.h"
#include "common/net/resolver.h"
#include "engine/protocols/v2ray_peer.h"
#include "service/ping/embedded_engine.h"
#include "service/ping/ping.h"
#include "service/ping/probe_target.h"
#include "service/tunnel/manager.h"
#include "service/tunnel/tunnel_embedded_engine.h"
#include "service/tunnel/tunnel_netif_network.h"

namespace {

using namespace orlix;
namespace testpeer = engine::protocols::testpeer;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using json::Value;

constexpr const char* kId = "b831381d-6324-4d53-ad4f-8cda48b30811";

Value Vless(uint16_t port) {
  return Value{{"protocol", "vless"},
               {"settings",
                {{"vnext", Value::array({{{"address", "127.0.0.1"},
                                          {"port", port},
                                          {"users", Value::array({{{"id", kId}, {"encryption", "none"}}})}}})}}}};
}

double Millis(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Opens `n` tunnels through the local HTTP proxy to the web server and keeps them open.
std::vector<std::unique_ptr<tcp::socket>> OpenThroughProxy(asio::io_context& io, int n, uint16_t web_port) {
  std::vector<std::unique_ptr<tcp::socket>> conns;
  std::string request = orlix::Sprintf("CONNECT localhost:%d HTTP/1.1\r\nHost: localhost:%d\r\n\r\n", web_port, web_port);
  for (int i = 0; i < n; ++i) {
    auto s = std::make_unique<tcp::socket>(io);
    boost::system::error_code ec;
    s->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), tunnel::kProxyHttpPort), ec);
    if (ec) break;
    asio::write(*s, asio::buffer(request), ec);
    asio::streambuf buf;
    asio::read_until(*s, buf, "\r\n\r\n", ec);
    if (ec) break;
    conns.push_back(std::move(s));
  }
  return conns;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  log::SetSink([](std::string_view) {});
  ping::ProbeTarget web(ping::ProbeTarget::Behaviour::kKeepAlive);
  uint16_t port = testpeer::FreePort();
  Value config = {{"log", {{"loglevel", "none"}}},
                  {"inbounds", Value::array({{{"listen", "127.0.0.1"}, {"port", port}, {"protocol", "vless"},
                                              {"settings", {{"clients", Value::array({{{"id", kId}}})},
                                                            {"decryption", "none"}}}}})},
                  {"outbounds", Value::array({{{"protocol", "freedom"}}})}};
  std::string error;
  auto v2ray = testpeer::V2rayProcess::Start(json::Dump(config), {port}, error);
  if (!v2ray) {
    std::fprintf(stderr, "v2ray: %s\n", error.c_str());
    return 1;
  }

  RealClock clock;
  net::SystemResolver resolver;
  tunnel::ProxyOnlyNetwork network(resolver);
  tunnel::NoFilters filters;
  tunnel::EmbeddedEngine engine;
  tunnel::Manager manager({engine, network, filters, clock}, "");
  ipc::ConnectParams params;
  params.outbounds = {Vless(port)};
  params.server = "local";
  params.mode = "proxy";
  params.split.mode = "off";

  // Each connect also tears the previous tunnel down, as the app's reconnects do.
  const int rounds = 20;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    if (manager.Connect(params).state != "on") {
      std::fprintf(stderr, "connect failed: %s\n", manager.Status().error.c_str());
      return 1;
    }
  }
  bench::Report("connect_proxy_to_on", Millis(std::chrono::steady_clock::now() - start) / rounds, "ms");

  ping::EmbeddedEngine probe_engine;
  ping::Options options;
  options.host = "localhost";
  options.port = web.Port();
  ping::Prober prober(probe_engine, clock, options);
  std::map<std::string, std::vector<Value>> servers;
  for (int i = 0; i < 20; ++i) servers["srv-" + std::to_string(i)] = {Vless(port)};
  start = std::chrono::steady_clock::now();
  auto result = prober.Many(servers, "");
  bench::Report("ping_20_servers", Millis(std::chrono::steady_clock::now() - start), "ms");
  int failed = 0;
  for (const auto& [id, ms] : result) failed += ms < 0;
  bench::Report("ping_20_servers_failed", failed, "count");
  asio::io_context io;
  auto far_end = std::make_unique<ping::ProbeTarget>(ping::ProbeTarget::Behaviour::kKeepAlive);
  auto conns = OpenThroughProxy(io, 1000, far_end->Port());
  bench::Report("connections_open", static_cast<double>(conns.size()), "count");
  bench::Report("status_with_1000_connections", bench::NanosPerCall([&] { (void)manager.Status(); }) / 1000.0, "us");
  manager.Disconnect();
  conns.clear();

  return 0;
}
