// TCP upload through the TUN inbound against the same upload through the
// SOCKS inbound and straight over the link, one stream and eight at once:
//
//   tun:    app -> TUN device -> lwIP -> engine -> vless -> v2ray -> veth -> sink
//   proxy:  app -> SOCKS inbound -> engine -> vless -> v2ray -> veth -> sink
//   direct: app -> veth -> sink
//
// Everything runs in network namespaces this program makes: its own (the app,
// the engine and v2ray) and one the sink's threads live in, joined by a veth
// pair. Needs root. The engine runs as a child process (`tun_bench --engine`,
// configuration on stdin) so that its CPU time is read apart from the app's,
// the sink's and v2ray's. Runs are interleaved and the best of each is kept.

#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "bench/bench.h"
#include "bench/child_process.h"
#include "bench/engine_child.h"
#include "common/format.h"
#include "common/json.h"
#include "engine/core/asio.h"
#include "engine/protocols/v2ray_peer.h"

namespace orlix::engine {
namespace {

using json::Value;
namespace testpeer = protocols::testpeer;

constexpr size_t kBytes = size_t{1} << 30;  // per run, split over its streams
constexpr int kRounds = 3;
constexpr const char* kId = "b831381d-6324-4d53-ad4f-8cda48b30811";
constexpr const char* kTunName = "ORLIX";
const auto kThroughTun = asio::ip::make_address("192.0.2.2");
const auto kSinkDirect = asio::ip::make_address("192.0.2.3");

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Reads the size each connection announces and that many bytes, then answers
// one byte (v2ray ends a connection once its client half-closed it).
class Sink {
 public:
  Sink() {
    std::promise<bool> ready;
    auto f = ready.get_future();
    thread_ = std::thread([this, &ready] {
      if (unshare(CLONE_NEWNET) != 0) return ready.set_value(false);
      tid_ = gettid();
      acceptor_.emplace(io_, tcp::endpoint(tcp::v4(), 0));
      port_ = acceptor_->local_endpoint().port();
      asio::co_spawn(io_, accept(), asio::detached);
      ready.set_value(true);
      // Threads started here share this thread's namespace.
      std::vector<std::thread> more;
      for (int i = 0; i < 3; ++i) more.emplace_back([this] { io_.run(); });
      io_.run();
      for (auto& t : more) t.join();
    });
    ok_ = f.get();
  }
  ~Sink() {
    io_.stop();
    thread_.join();
  }
  bool ok_ = false;
  pid_t tid_ = 0;
  uint16_t port_ = 0;

 private:
  awaitable<void> accept() {
    while (true) asio::co_spawn(io_, drain(co_await acceptor_->async_accept(use_awaitable)), asio::detached);
  }
  static awaitable<void> drain(tcp::socket s) {
    std::vector<uint8_t> buf(256 * 1024);
    boost::system::error_code ec;
    uint64_t size = 0;
    co_await asio::async_read(s, asio::buffer(&size, sizeof size), asio::redirect_error(use_awaitable, ec));
    for (uint64_t got = 0; !ec && got < size;)
      got += co_await s.async_read_some(asio::buffer(buf), asio::redirect_error(use_awaitable, ec));
    uint8_t done = 1;
    if (!ec) co_await asio::async_write(s, asio::buffer(&done, 1), asio::redirect_error(use_awaitable, ec));
  }
  asio::io_context io_;
  std::optional<tcp::acceptor> acceptor_;
  std::thread thread_;
};

int runEngine() {
  // Ends with the benchmark however that ends.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  return bench::ServeEngine("tun_bench engine");
}

tcp::socket socksConnect(asio::io_context& io, uint16_t socks_port, const tcp::endpoint& to) {
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), socks_port));
  auto a = to.address().to_v4().to_bytes();
  uint8_t req[] = {5, 1, 0, 5, 1, 0, 1, a[0], a[1], a[2], a[3], static_cast<uint8_t>(to.port() >> 8),
                   static_cast<uint8_t>(to.port())};
  asio::write(s, asio::buffer(req));
  uint8_t rep[2 + 10];  // method choice, then the reply with an IPv4 address
  asio::read(s, asio::buffer(rep));
  if (rep[1] != 0 || rep[3] != 0) throw std::runtime_error("socks refused");
  return s;
}

struct Path {
  std::string name;
  tcp::endpoint to;
  uint16_t socks_port = 0;  // through the SOCKS inbound when set
};

struct Figures {
  double gbits = 0;
  double engine_cpu_per_gib = 0;
};

Figures upload(const Path& path, int streams, const bench::ChildProcess& engine) {
  const size_t per_stream = kBytes / static_cast<size_t>(streams);
  std::vector<std::unique_ptr<asio::io_context>> ios;
  std::vector<tcp::socket> sockets;
  for (int i = 0; i < streams; ++i) {
    ios.push_back(std::make_unique<asio::io_context>());
    if (path.socks_port) {
      sockets.push_back(socksConnect(*ios.back(), path.socks_port, path.to));
    } else {
      sockets.emplace_back(*ios.back());
      sockets.back().connect(path.to);
    }
  }
  double cpu0 = engine.CpuSeconds();
  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (auto& s : sockets) {
    threads.emplace_back([&s, &failed, per_stream] {
      std::vector<uint8_t> chunk(256 * 1024, 0x5a);
      boost::system::error_code ec;
      uint64_t size = per_stream;
      asio::write(s, asio::buffer(&size, sizeof size), ec);
      for (size_t sent = 0; sent < per_stream && !ec; sent += chunk.size()) asio::write(s, asio::buffer(chunk), ec);
      uint8_t done = 0;
      if (!ec) asio::read(s, asio::buffer(&done, 1), ec);
      if (ec) ++failed;
    });
  }
  for (auto& t : threads) t.join();
  if (failed) throw std::runtime_error(Sprintf("%s: %d of %d streams failed", path.name, failed.load(), streams));
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double gib = static_cast<double>(kBytes) / double(1 << 30);
  return {static_cast<double>(kBytes) * 8 / secs / 1e9, (engine.CpuSeconds() - cpu0) / gib};
}

bool waitForInterface(const char* name) {
  for (int i = 0; i < 200; ++i) {
    if (if_nametoindex(name) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string loadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

// `only`: path names to run (all when empty).
int benchMain(const std::vector<std::string>& only) {
  if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "tun_bench: needs root for network namespaces\n");
    return 1;
  }
  Sink sink;
  if (!sink.ok_) return 1;
  std::string far = Sprintf("nsenter --net=/proc/%d/task/%d/ns/net ", getpid(), sink.tid_);
  for (const std::string& c : {std::string("ip link set lo up"), std::string("ip link add orlix-c type veth peer name orlix-s"),
                               Sprintf("ip link set orlix-s netns %d", sink.tid_),
                               std::string("ip addr add 192.0.2.1/24 dev orlix-c"), std::string("ip link set orlix-c up"),
                               far + "ip addr add 192.0.2.2/24 dev orlix-s", far + "ip addr add 192.0.2.3/24 dev orlix-s",
                               far + "ip link set orlix-s up", far + "ip link set lo up"})
    if (run(c) != 0) return std::fprintf(stderr, "tun_bench: %s failed\n", c.c_str()), 1;

  // v2ray sends whatever it is asked for to the sink's direct address, so
  // that its own connections never enter the TUN device.
  uint16_t vless_port = testpeer::FreePort();
  std::string error;
  auto server = testpeer::V2rayProcess::Start(
      json::Dump({{"log", {{"loglevel", "none"}}},
                  {"inbounds", Value::array({{{"listen", "127.0.0.1"},
                                              {"port", vless_port},
                                              {"protocol", "vless"},
                                              {"settings", {{"clients", Value::array({{{"id", kId}}})}, {"decryption", "none"}}}}})},
                  {"outbounds", Value::array({{{"protocol", "freedom"}, {"settings", {{"redirect", "192.0.2.3:0"}}}}})}}),
      {vless_port}, error);
  if (!server) return std::fprintf(stderr, "tun_bench: %s\n", error.c_str()), 1;

  uint16_t socks_port = testpeer::FreePort();
  Value vless = {{"tag", "proxy"},
                 {"protocol", "vless"},
                 {"settings", {{"vnext", Value::array({{{"address", "127.0.0.1"},
                                                        {"port", vless_port},
                                                        {"users", Value::array({{{"id", kId}, {"encryption", "none"}}})}}})}}}};
  Value config = {
      {"log", {{"loglevel", "none"}}},
      {"inbounds", Value::array({{{"tag", "tun"}, {"protocol", "tun"}, {"port", 0},
                                  {"settings", {{"name", kTunName}, {"MTU", 1500}}}},
                                 {{"tag", "socks"}, {"protocol", "socks"}, {"listen", "127.0.0.1"}, {"port", socks_port},
                                  {"settings", {{"auth", "noauth"}}}}})},
      {"outbounds", Value::array({vless})}};
  bench::ChildProcess engine({bench::SelfPath(), "--engine"}, json::Dump(config));
  if (!testpeer::WaitForPort(socks_port) || !waitForInterface(kTunName))
    return std::fprintf(stderr, "tun_bench: the engine did not start\n"), 1;
  for (const char* c : {"ip addr add 10.211.73.1/30 dev ORLIX", "ip link set ORLIX up", "ip route add 192.0.2.2/32 dev ORLIX"})
    if (run(c) != 0) return std::fprintf(stderr, "tun_bench: %s failed\n", c), 1;

  std::vector<Path> paths = {{"tun", tcp::endpoint(kThroughTun, sink.port_)},
                             {"proxy", tcp::endpoint(kSinkDirect, sink.port_), socks_port},
                             {"direct", tcp::endpoint(kSinkDirect, sink.port_)}};
  if (!only.empty())
    std::erase_if(paths, [&](const Path& p) { return std::find(only.begin(), only.end(), p.name) == only.end(); });
  std::map<std::pair<std::string, int>, Figures> best;
  for (int round = 0; round < kRounds; ++round) {
    for (int streams : {1, 8}) {
      for (const Path& p : paths) {
        Figures f = upload(p, streams, engine);
        Figures& b = best[{p.name, streams}];
        if (f.gbits > b.gbits) b.gbits = f.gbits;
        if (b.engine_cpu_per_gib == 0 || f.engine_cpu_per_gib < b.engine_cpu_per_gib) b.engine_cpu_per_gib = f.engine_cpu_per_gib;
      }
    }
  }
  for (int streams : {1, 8}) {
    for (const Path& p : paths) {
      const Figures& f = best[{p.name, streams}];
      std::string name = Sprintf("tcp_upload_%s_%d_stream%s", p.name, streams, streams == 1 ? "" : "s");
      bench::Report(name, f.gbits, "Gbit/s");
      if (p.name != "direct") bench::Report(name + "_engine_cpu_per_gib", f.engine_cpu_per_gib, "s");
    }
    const Figures& t = best[{"tun", streams}];
    const Figures& x = best[{"proxy", streams}];
    if (t.gbits > 0 && x.gbits > 0)
      bench::Report(Sprintf("engine_cpu_tun_over_proxy_%d_stream%s", streams, streams == 1 ? "" : "s"),
                  t.engine_cpu_per_gib / x.engine_cpu_per_gib, "x");
  }
  std::printf("load average: %s\n", loadAverage().c_str());
  return 0;
}

}  // namespace
}  // namespace orlix::engine

int main(int argc, char** argv) {
  try {
    if (argc > 1 && std::string(argv[1]) == "--engine") return orlix::engine::runEngine();
    return orlix::engine::benchMain(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tun_bench: %s\n", e.what());
    return 1;
  }
}
