// The tunnel manager and the probe against a local v2ray server: time from a
// proxy-mode connect to "on", the cost of a status read while 1,000
// connections run through the local proxy, a probe of 20 servers, and the
// teardown of a tunnel with 5,000 stuck connections (half relays to a server
// that went silent, half dials to one that never answers): how long it
// takes, and how long a status read waits behind it.
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"
#include "common/clock.h"
#include "common/format.h"
#include "common/json.h"
#include "common/log.h"
#include "common/net/resolver.h"
#include "engine/testing/v2ray_peer.h"
#include "service/ping/embedded_engine.h"
#include "service/ping/ping.h"
#include "service/tunnel/manager.h"
#include "service/tunnel/proxy_only_testing.h"
#include "service/tunnel/tunnel_embedded_engine.h"
#include "testing/ping/probe_target.h"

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

// Sends a CONNECT for host:`port` through the local HTTP proxy over each of
// `n` new connections, without waiting for the answers.
std::vector<std::unique_ptr<tcp::socket>> SendConnects(asio::io_context& io, int n, const std::string& host,
                                                       uint16_t port) {
  std::vector<std::unique_ptr<tcp::socket>> conns;
  std::string request = orlix::Sprintf("CONNECT %s:%d HTTP/1.1\r\nHost: %s:%d\r\n\r\n", host, port, host, port);
  for (int i = 0; i < n; ++i) {
    auto s = std::make_unique<tcp::socket>(io);
    boost::system::error_code ec;
    s->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), tunnel::kProxyHttpPort), ec);
    if (ec) break;
    asio::write(*s, asio::buffer(request), ec);
    conns.push_back(std::move(s));
  }
  return conns;
}

// The same, keeping the tunnels that the proxy opened.
std::vector<std::unique_ptr<tcp::socket>> OpenThroughProxy(asio::io_context& io, int n, const std::string& host,
                                                           uint16_t port) {
  auto conns = SendConnects(io, n, host, port);
  std::erase_if(conns, [](const std::unique_ptr<tcp::socket>& s) {
    asio::streambuf answer;
    boost::system::error_code ec;
    asio::read_until(*s, answer, "\r\n\r\n", ec);
    return static_cast<bool>(ec);
  });
  return conns;
}

// Accepts connections and holds them without ever reading or answering, on
// one thread.
class SilentServer {
 public:
  SilentServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SilentServer() {
    asio::post(io_, [this] {
      acceptor_.close();
      held_.clear();
    });
    thread_.join();
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket s) {
      if (ec) return;
      held_.push_back(std::move(s));
      accept();
    });
  }
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::vector<tcp::socket> held_;
  std::thread thread_;
};

// A listener whose queue is full and that never accepts: further SYNs are
// dropped, so a connection to it stays in its connecting phase.
struct DeafListener {
  explicit DeafListener(asio::io_context& io) : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    acceptor.listen(0);
    filler.connect(acceptor.local_endpoint());
  }
  uint16_t Port() const { return acceptor.local_endpoint().port(); }
  tcp::acceptor acceptor;
  tcp::socket filler{acceptor.get_executor()};
};

// Connections to `port` still waiting for the answer to their SYN; -1 where
// the kernel's table cannot be read.
int SynSentTo(uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  if (!table) return -1;
  std::string line, slot, local, peer, state;
  std::getline(table, line);
  int n = 0;
  const std::string remote = orlix::Sprintf(":%04X", port);
  while (table >> slot >> local >> peer >> state) {
    if (state == "02" && peer.ends_with(remote)) ++n;
    std::getline(table, line);
  }
  return n;
}

// Tears down a tunnel with `stuck` connections stuck, half of them relays to
// a silent server and half pending dials, while another thread keeps reading
// the status.
void TeardownWithStuckConnections(tunnel::Manager& manager, const ipc::ConnectParams& params, int stuck) {
  if (manager.Connect(params).state != "on") {
    std::fprintf(stderr, "connect failed: %s\n", manager.Status().error.c_str());
    return;
  }
  asio::io_context io;
  SilentServer silent;
  DeafListener deaf(io);
  auto relayed = OpenThroughProxy(io, stuck / 2, "127.0.0.1", silent.Port());
  for (auto& c : relayed) {
    boost::system::error_code ec;
    asio::write(*c, asio::buffer(std::string(1000, 'x')), ec);
  }
  auto dialling = SendConnects(io, stuck - stuck / 2, "127.0.0.1", deaf.Port());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (SynSentTo(deaf.Port()) >= 0 && SynSentTo(deaf.Port()) < stuck - stuck / 2 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  bench::Report("stuck_connections", static_cast<double>(relayed.size()) + SynSentTo(deaf.Port()), "count");

  std::atomic<bool> stop{false};
  std::atomic<double> worst{0};
  std::thread reader([&] {
    while (!stop) {
      auto start = std::chrono::steady_clock::now();
      (void)manager.Status();
      double ms = Millis(std::chrono::steady_clock::now() - start);
      if (ms > worst) worst = ms;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto start = std::chrono::steady_clock::now();
  manager.Disconnect();
  bench::Report(orlix::Sprintf("disconnect_with_%d_stuck_connections", stuck),
                Millis(std::chrono::steady_clock::now() - start), "ms");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  reader.join();
  bench::Report(orlix::Sprintf("status_wait_behind_teardown_of_%d", stuck), worst, "ms");
  bench::Report("stuck_dials_left", SynSentTo(deaf.Port()), "count");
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
  auto conns = OpenThroughProxy(io, 1000, "localhost", far_end->Port());
  bench::Report("connections_open", static_cast<double>(conns.size()), "count");
  bench::Report("status_with_1000_connections", bench::NanosPerCall([&] { (void)manager.Status(); }) / 1000.0, "us");
  manager.Disconnect();
  conns.clear();

  TeardownWithStuckConnections(manager, params, 5000);
  return 0;
}
