// Single-stream TCP upload through the TUN inbound against the same upload
// straight over the link:
//
//   app (this program) -> TUN device -> lwIP -> engine -> freedom -> veth -> sink
//   app (this program) -> veth -> sink
//
// Everything runs in network namespaces this program makes: its own (the
// client) and one the sink's thread enters, joined by a veth pair. Needs root.
// CPU figures are this whole process's (app, engine and sink) per GiB moved.

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "bench/bench.h"
#include "common/format.h"
#include "engine/config/config.h"
#include "engine/core/asio.h"
#include "engine/instance.h"

namespace orlix::engine {
namespace {

constexpr size_t kBytes = size_t{512} << 20;

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// Reads each connection to its end, then answers one byte.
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
      io_.run();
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
    while (!ec) co_await s.async_read_some(asio::buffer(buf), asio::redirect_error(use_awaitable, ec));
    uint8_t done = 1;
    co_await asio::async_write(s, asio::buffer(&done, 1), asio::redirect_error(use_awaitable, ec));
  }
  asio::io_context io_;
  std::optional<tcp::acceptor> acceptor_;
  std::thread thread_;
};

struct Figures {
  double gbits = 0;
  double cpu_per_gib = 0;
};

Figures upload(const tcp::endpoint& to) {
  asio::io_context io;
  std::vector<uint8_t> chunk(256 * 1024, 0x5a);
  double cpu0 = cpuSeconds();
  auto t0 = std::chrono::steady_clock::now();
  tcp::socket s(io);
  s.connect(to);
  for (size_t sent = 0; sent < kBytes; sent += chunk.size()) asio::write(s, asio::buffer(chunk));
  s.shutdown(tcp::socket::shutdown_send);
  uint8_t done = 0;
  asio::read(s, asio::buffer(&done, 1));
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double gib = static_cast<double>(kBytes) / double(1 << 30);
  return {static_cast<double>(kBytes) * 8 / secs / 1e9, (cpuSeconds() - cpu0) / gib};
}

int benchMain() {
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
  auto config = Parse(R"({
    "inbounds": [{"tag": "tun", "protocol": "tun", "port": 0, "settings": {"name": "ORLIX", "MTU": 1500}}],
    "outbounds": [{"tag": "direct", "protocol": "freedom", "streamSettings": {"sockopt": {"interface": "orlix-c"}}}]})");
  if (!config) return std::fprintf(stderr, "tun_bench: %s\n", config.error().Text().c_str()), 1;
  auto instance = Instance::Create(*config);
  if (!instance || !(*instance)->Start()) return std::fprintf(stderr, "tun_bench: the instance did not start\n"), 1;
  for (const char* c : {"ip addr add 10.211.73.1/30 dev ORLIX", "ip link set ORLIX up", "ip route add 192.0.2.2/32 dev ORLIX"})
    if (run(c) != 0) return std::fprintf(stderr, "tun_bench: %s failed\n", c), 1;

  tcp::endpoint through_tun(asio::ip::make_address("192.0.2.2"), sink.port_);
  tcp::endpoint direct(asio::ip::make_address("192.0.2.3"), sink.port_);
  Figures tun, link;
  for (int round = 0; round < 2; ++round) {  // interleaved, best of two
    Figures a = upload(through_tun), b = upload(direct);
    if (a.gbits > tun.gbits) tun = a;
    if (b.gbits > link.gbits) link = b;
  }
  bench::ReportVsPeer("tcp_single_stream_tun_vs_direct", tun.gbits, link.gbits, "Gbit/s");
  bench::ReportVsPeer("process_cpu_per_gib_tun_vs_direct", tun.cpu_per_gib, link.cpu_per_gib, "s");
  return 0;
}

}  // namespace
}  // namespace orlix::engine

int main() { return orlix::engine::benchMain(); }
