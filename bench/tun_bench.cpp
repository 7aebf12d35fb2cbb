// TCP through the TUN inbound against the same transfer through the SOCKS
// inbound, through v2ray 4.34 as the SOCKS client (it has no TUN inbound:
// its SOCKS path is the nearest figure it has) and straight over the link,
// with 1, 4 and 16 streams at once, up and down:
//
//   tun:    app -> TUN device -> lwIP -> engine -> vless -> v2ray -> veth -> sink
//   proxy:  app -> SOCKS inbound -> engine -> vless -> v2ray -> veth -> sink
//   v2ray:  app -> SOCKS inbound of v2ray -> vless -> v2ray -> veth -> sink
//   direct: app -> veth -> sink
//
// Our engine runs the service's own documents from the builder: a full
// tunnel connect for the TUN path, a proxy-mode connect for the SOCKS path
// (sniffing and routing rules in both), each in a process of its own, so
// that each one's CPU time is read apart from the app's, the sink's and
// v2ray's, and from the same run as its throughput. The applications speak
// HTTP to the sink by name (SOCKS) or by its public address (TUN), so every
// connection is sniffed and routed to the proxy.
//
// Everything runs in network namespaces this program makes: its own (the app,
// the engines and the v2ray server) and one the sink's threads live in,
// joined by a veth pair; the sink's public addresses exist only there. Needs
// root. Runs alternate (the order of the paths turns round every round);
// each figure is the median of the rounds with their range.
//
//   tun_bench [--rounds N] [path...]

#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "bench/bench.h"
#include "bench/child_process.h"
#include "bench/engine_child.h"
#include "bench/service_document.h"
#include "bench/web_traffic.h"
#include "common/format.h"
#include "common/json.h"
#include "engine/testing/v2ray_peer.h"
#include "service/xcfg/build.h"

namespace orlix::bench {
namespace {

namespace asio = boost::asio;
using boost::asio::ip::tcp;
using json::Value;
using Clock = std::chrono::steady_clock;
namespace testpeer = engine::protocols::testpeer;

constexpr uint64_t kBytes = uint64_t{1} << 30;  // per run, split over its streams
constexpr int kDefaultRounds = 5;
constexpr const char* kId = "b831381d-6324-4d53-ad4f-8cda48b30811";
// The sink's two public addresses: one routed into the TUN device, one over
// the link, where v2ray's own connections go.
constexpr const char* kThroughTun = "2.2.2.2";
constexpr const char* kSinkDirect = "2.2.2.3";
constexpr double kGiB = 1u << 30;

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

int runEngine() {
  // Ends with the benchmark however that ends.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  return ServeEngine("tun_bench engine");
}

// The service's document for a connect in `mode` through the v2ray server
// at `vless_port`; the SOCKS inbound, where there is one, on `socks_port`.
Value serviceConfig(const std::string& mode, uint16_t vless_port, uint16_t socks_port) {
  Value outbound = {
      {"protocol", "vless"},
      {"settings", {{"vnext", Value::array({{{"address", "127.0.0.1"},
                                             {"port", vless_port},
                                             {"users", Value::array({{{"id", kId}, {"encryption", "none"}}})}}})}}}};
  return ServiceDocument(outbound, "bench", mode, kSinkDirect, socks_port);
}

struct Path {
  std::string name;
  tcp::endpoint to;               // where the app connects (straight or through the TUN device)
  uint16_t socks_port = 0;        // through a SOCKS inbound when set, by name
  const ChildProcess* engine = nullptr;  // whose CPU time counts
};

struct Figures {
  double gbits = 0;
  double cpu_per_gib = 0;
};

Figures transfer(const Path& path, uint16_t sink_port, bool down, int streams) {
  const uint64_t share = kBytes / static_cast<uint64_t>(streams);
  std::vector<std::unique_ptr<asio::io_context>> ios;
  std::vector<tcp::socket> sockets;
  for (int i = 0; i < streams; ++i) {
    ios.push_back(std::make_unique<asio::io_context>());
    sockets.emplace_back(*ios.back());
    if (path.socks_port) {
      SocksConnect(sockets.back(), path.socks_port, kSinkHost, sink_port);
    } else {
      sockets.back().connect(path.to);
      sockets.back().set_option(tcp::no_delay(true));
    }
  }
  double cpu0 = path.engine ? path.engine->CpuSeconds() : 0;
  auto t0 = Clock::now();
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (auto& s : sockets) {
    threads.emplace_back([&s, &failed, share, down] {
      try {
        if (down)
          Download(s, share);
        else
          Upload(s, share);
      } catch (const std::exception&) {
        ++failed;
      }
    });
  }
  for (auto& t : threads) t.join();
  if (failed) throw std::runtime_error(Sprintf("%s: %d of %d streams failed", path.name, failed.load(), streams));
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  double moved = static_cast<double>(share * static_cast<uint64_t>(streams));
  return {moved * 8 / secs / 1e9, path.engine ? (path.engine->CpuSeconds() - cpu0) / (moved / kGiB) : 0};
}

bool waitForInterface(const char* name) {
  for (int i = 0; i < 200; ++i) {
    if (if_nametoindex(name) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string figureName(const std::string& path, bool down, int streams) {
  return Sprintf("%s %s %d stream%s", path, down ? "download" : "upload", streams, streams == 1 ? "" : "s");
}

int benchMain(int rounds, const std::vector<std::string>& only) {
  if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "tun_bench: needs root for network namespaces\n");
    return 1;
  }
  rlimit lim{8192, 8192};
  setrlimit(RLIMIT_NOFILE, &lim);
  const std::string assets = std::filesystem::path(SelfPath()).parent_path().string();
  setenv("V2RAY_LOCATION_ASSET", assets.c_str(), 1);

  WebSink sink(asio::ip::address_v4::any(), 8, true);
  if (!sink.Ok()) return 1;
  std::string far = Sprintf("nsenter --net=/proc/%d/task/%d/ns/net ", getpid(), sink.NamespaceThread());
  for (const std::string& c :
       {std::string("ip link set lo up"), std::string("ip link add orlix-c type veth peer name orlix-s"),
        Sprintf("ip link set orlix-s netns %d", sink.NamespaceThread()), std::string("ip addr add 2.2.2.1/24 dev orlix-c"),
        std::string("ip link set orlix-c up"), far + "ip addr add " + kThroughTun + "/24 dev orlix-s",
        far + "ip addr add " + kSinkDirect + "/24 dev orlix-s", far + "ip link set orlix-s up", far + "ip link set lo up"})
    if (run(c) != 0) return std::fprintf(stderr, "tun_bench: %s failed\n", c.c_str()), 1;
  const uint16_t sink_port = sink.Listen();
  if (!sink_port) return std::fprintf(stderr, "tun_bench: the sink did not listen\n"), 1;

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
                  {"outbounds", Value::array({{{"protocol", "freedom"},
                                               {"settings", {{"redirect", std::string(kSinkDirect) + ":0"}}}}})}}),
      {vless_port}, error);
  if (!server) return std::fprintf(stderr, "tun_bench: %s\n", error.c_str()), 1;

  ChildProcess tun_engine({SelfPath(), "--engine"}, json::Dump(serviceConfig("tun", vless_port, 0)));
  const uint16_t socks_port = testpeer::FreePort();
  ChildProcess proxy_engine({SelfPath(), "--engine"}, json::Dump(serviceConfig("proxy", vless_port, socks_port)));
  const uint16_t v2ray_socks_port = testpeer::FreePort();
  Value v2ray_config = serviceConfig("proxy", vless_port, v2ray_socks_port);
  WithoutQuicSniffer(v2ray_config);
  ChildProcess v2ray_client({"/usr/bin/v2ray", "-config", "stdin:"}, json::Dump(v2ray_config));
  if (!waitForInterface(xcfg::kTunName) || !testpeer::WaitForPort(socks_port) || !testpeer::WaitForPort(v2ray_socks_port))
    return std::fprintf(stderr, "tun_bench: an engine did not start\n"), 1;
  for (const std::string& c : {Sprintf("ip addr add 10.211.73.1/30 dev %s", xcfg::kTunName),
                               Sprintf("ip link set %s up", xcfg::kTunName),
                               Sprintf("ip route add %s/32 dev %s", kThroughTun, xcfg::kTunName)})
    if (run(c) != 0) return std::fprintf(stderr, "tun_bench: %s failed\n", c.c_str()), 1;

  const tcp::endpoint through_tun(asio::ip::make_address(kThroughTun), sink_port);
  const tcp::endpoint direct(asio::ip::make_address(kSinkDirect), sink_port);
  std::vector<Path> paths = {{"tun", through_tun, 0, &tun_engine},
                             {"proxy", {}, socks_port, &proxy_engine},
                             {"v2ray", {}, v2ray_socks_port, &v2ray_client},
                             {"direct", direct, 0, nullptr}};
  if (!only.empty())
    std::erase_if(paths, [&](const Path& p) { return std::find(only.begin(), only.end(), p.name) == only.end(); });

  std::printf("load average at the start: %s\n", LoadAverage().c_str());
  std::map<std::string, std::vector<double>> gbits, cpu;
  const int kStreams[] = {1, 4, 16};
  for (int round = 0; round < rounds; ++round) {
    for (bool down : {true, false}) {
      for (int streams : kStreams) {
        std::vector<const Path*> order;
        for (const Path& p : paths) order.push_back(&p);
        if (round % 2) std::reverse(order.begin(), order.end());
        for (const Path* p : order) {
          Figures f = transfer(*p, sink_port, down, streams);
          gbits[figureName(p->name, down, streams)].push_back(f.gbits);
          cpu[figureName(p->name, down, streams)].push_back(f.cpu_per_gib);
        }
      }
    }
  }
  const bool with_peer = std::any_of(paths.begin(), paths.end(), [](const Path& p) { return p.name == "v2ray"; });
  for (bool down : {true, false}) {
    for (int streams : kStreams) {
      for (const Path& p : paths) {
        if (p.name == "v2ray") continue;
        std::string name = figureName(p.name, down, streams);
        std::string peer = figureName("v2ray", down, streams);
        if (with_peer && p.engine) {
          ReportSpreadVsPeer(name, gbits[name], gbits[peer], "Gbit/s");
          ReportSpreadVsPeer(name + " engine cpu", cpu[name], cpu[peer], "s/GiB");
        } else {
          ReportSpread(name, gbits[name], "Gbit/s");
          if (p.engine) ReportSpread(name + " engine cpu", cpu[name], "s/GiB");
        }
      }
    }
    // Scaling with streams, from the medians.
    for (const Path& p : paths) {
      auto median = [&](int streams) { return SpreadOf(gbits[figureName(p.name, down, streams)]).median; };
      if (median(1) > 0)
        std::printf("%s %s scaling: 4 streams %.2fx one, 16 streams %.2fx one\n", p.name.c_str(),
                    down ? "download" : "upload", median(4) / median(1), median(16) / median(1));
    }
  }
  std::printf("load average at the end: %s\n", LoadAverage().c_str());
  return 0;
}

}  // namespace
}  // namespace orlix::bench

int main(int argc, char** argv) {
  try {
    if (argc > 1 && std::string(argv[1]) == "--engine") return orlix::bench::runEngine();
    int rounds = orlix::bench::kDefaultRounds;
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      if (a == "--rounds" && i + 1 < argc)
        rounds = std::max(1, std::atoi(argv[++i]));
      else
        only.push_back(a);
    }
    return orlix::bench::benchMain(rounds, only);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tun_bench: %s\n", e.what());
    return 1;
  }
}
