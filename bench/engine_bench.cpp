// Client side of the tunnel, our engine against v2ray 4.34 as the client:
// the same v2ray server, the same workload, runs alternating A B B A.
//
//   app (this program) -> SOCKS inbound of the client under test -> server
//   protocol -> v2ray server -> freedom -> web sink (this program)
//
// Both clients run the service's own configuration for a proxy-mode connect
// (from the builder: sniffing, the routing rules with the geo files, stats),
// and the applications ask for the sink by name, so every connection is
// sniffed, matched against the rules, looked up and sent to the proxy as a
// user's browser traffic is. Everything runs in a network namespace of its
// own (needs root), where the sink has a public address on the loopback
// device: the rules send it to the proxy, and nothing can leave the machine.
//
// Each client runs as its own process so that its CPU time and resident
// memory can be read from /proc; idle memory is measured in a process that
// did nothing else. `engine_bench --client` is our client: it reads a
// configuration on stdin and serves until it is killed.
//
//   engine_bench [--rounds N] [subject...]

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "bench/bench.h"
#include "bench/child_process.h"
#include "bench/engine_child.h"
#include "bench/service_document.h"
#include "bench/web_traffic.h"
#include "common/json.h"
#include "engine/testing/v2ray_peer.h"
#include "testing/certs/certs.h"

namespace orlix::bench {
namespace {

namespace asio = boost::asio;
using boost::asio::ip::tcp;
using json::Value;
using Clock = std::chrono::steady_clock;
namespace testpeer = engine::protocols::testpeer;

constexpr const char* kId = "b831381d-6324-4d53-ad4f-8cda48b30811";
constexpr const char* kPassword = "bench-password";
// Outside every private and Russian range of the geo files, so the rules
// send it to the proxy; it exists only inside this program's namespace.
constexpr const char* kSinkIp = "2.2.2.2";
constexpr uint64_t kBulk = 512ull << 20;
constexpr int kFirstByteSamples = 200;
constexpr int kIdleConnections = 1000;
constexpr int kDefaultRounds = 5;
constexpr double kGiB = 1u << 30;

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

struct Subject {
  std::string name;
  std::string protocol;
  Value server_settings;
  Value client_settings;
  bool tls = false;
  uint16_t port = 0;
};

// The outbound as the app hands it to the service.
Value Outbound(const Subject& s) {
  Value settings = s.client_settings;
  Value& list = settings.contains("vnext") ? settings["vnext"] : settings["servers"];
  list[0]["port"] = s.port;
  Value outbound = {{"protocol", s.protocol}, {"settings", settings}};
  if (s.tls) {
    outbound["streamSettings"] = {{"network", "tcp"}, {"security", "tls"},
                                  {"tlsSettings", {{"serverName", "localhost"}, {"allowInsecure", true}}}};
  }
  return outbound;
}

// The service's proxy-mode document for this server, on ports of our own.
std::string ClientConfig(const Subject& s, uint16_t socks_port, bool stats, bool v2ray) {
  Value doc = ServiceDocument(Outbound(s), s.name, "proxy", kSinkIp, socks_port);
  if (v2ray) WithoutQuicSniffer(doc);
  if (!stats) {
    doc.erase("stats");
    doc.erase("policy");
  }
  return json::Dump(doc);
}

struct Client {
  std::unique_ptr<ChildProcess> process;
  uint16_t socks_port = 0;
};

Client StartClient(const Subject& s, const std::string& who, bool stats) {
  static const std::string self = SelfPath();
  Client c;
  c.socks_port = testpeer::FreePort();
  std::vector<std::string> argv = who == "v2ray" ? std::vector<std::string>{"/usr/bin/v2ray", "-config", "stdin:"}
                                                 : std::vector<std::string>{self, "--client"};
  c.process = std::make_unique<ChildProcess>(argv, ClientConfig(s, c.socks_port, stats, who == "v2ray"));
  if (!testpeer::WaitForPort(c.socks_port)) throw std::runtime_error(who + " did not listen");
  return c;
}

tcp::socket Connect(asio::io_context& io, const Client& c, uint16_t sink_port) {
  tcp::socket s(io);
  SocksConnect(s, c.socks_port, kSinkHost, sink_port);
  return s;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// `streams` connections at once, each downloading its share of kBulk; MB/s
// of them all together, from the first request to the last byte.
double ParallelDownload(const Client& c, uint16_t sink_port, int streams) {
  std::vector<std::unique_ptr<asio::io_context>> ios;
  std::vector<tcp::socket> sockets;
  for (int i = 0; i < streams; ++i) {
    ios.push_back(std::make_unique<asio::io_context>());
    sockets.push_back(Connect(*ios.back(), c, sink_port));
  }
  const uint64_t share = kBulk / static_cast<uint64_t>(streams);
  std::atomic<int> failed{0};
  auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (auto& s : sockets) {
    threads.emplace_back([&s, &failed, share] {
      try {
        Download(s, share);
      } catch (const std::exception&) {
        ++failed;
      }
    });
  }
  for (auto& t : threads) t.join();
  if (failed) throw std::runtime_error(std::to_string(failed.load()) + " streams failed");
  return static_cast<double>(share * static_cast<uint64_t>(streams)) / 1e6 / Seconds(t0);
}

// One run's figures; a name per figure, as they are gathered over runs.
using Figures = std::map<std::string, double>;

Figures MeasureTransfers(const Client& c, uint16_t sink_port) {
  asio::io_context io;
  Figures f;
  {
    tcp::socket s = Connect(io, c, sink_port);
    double cpu0 = c.process->CpuSeconds();
    auto t0 = Clock::now();
    Download(s, kBulk);
    f["download"] = kBulk / 1e6 / Seconds(t0);
    f["cpu download"] = (c.process->CpuSeconds() - cpu0) / (kBulk / kGiB);
  }
  {
    tcp::socket s = Connect(io, c, sink_port);
    double cpu0 = c.process->CpuSeconds();
    auto t0 = Clock::now();
    Upload(s, kBulk);
    f["upload"] = kBulk / 1e6 / Seconds(t0);
    f["cpu upload"] = (c.process->CpuSeconds() - cpu0) / (kBulk / kGiB);
  }
  f["cpu"] = (f["cpu download"] + f["cpu upload"]) / 2;
  std::vector<double> samples;
  int refused = 0;
  while (static_cast<int>(samples.size()) < kFirstByteSamples) {
    auto t0 = Clock::now();
    try {
      tcp::socket s = Connect(io, c, sink_port);
      FirstByte(s);
    } catch (const std::exception&) {
      // v2ray's VMess server turns away about one connection in a thousand
      // of any client (false positives of its replay filter).
      if (++refused > kFirstByteSamples / 20) throw;
      continue;
    }
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  f["refused connections"] = refused;
  f["first byte"] = Percentile(samples, 0.5);
  f["first byte p90"] = Percentile(samples, 0.9);
  f["streams 1"] = f["download"];
  f["streams 4"] = ParallelDownload(c, sink_port, 4);
  f["streams 16"] = ParallelDownload(c, sink_port, 16);
  return f;
}

// Resident memory per idle connection of a process that did nothing else:
// what a thousand more idle connections add to one that holds five hundred
// already, so that what the first connections load once (geo files, the TLS
// context's certificates, the runtime's own pools) and what Go's collector
// gives back of that (in v2ray, over its first two or three hundred
// connections) are not counted.
double MeasureIdle(const Client& c, const WebSink& sink, uint16_t sink_port) {
  asio::io_context io;
  std::vector<tcp::socket> idle;
  // Opens `more` connections and returns how many of them the sink holds
  // once no more arrive. v2ray's VMess server refuses about one connection
  // in a thousand of any client (its replay filter's false positives), so
  // a few may never arrive.
  auto hold = [&](int more) {
    const int before = sink.Idle();
    for (int i = 0; i < more; ++i) {
      idle.push_back(Connect(io, c, sink_port));
      GoIdle(idle.back());
    }
    int seen = -1;
    for (int quiet = 0; quiet < 100 && sink.Idle() - before < more; ++quiet) {
      if (sink.Idle() != seen) quiet = 0;
      seen = sink.Idle();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int arrived = sink.Idle() - before;
    if (arrived < more - more / 100) throw std::runtime_error("idle connections did not reach the sink");
    return arrived;
  };
  hold(kIdleConnections / 2);
  double before = c.process->RssKiB();
  const int held = hold(kIdleConnections);
  return (c.process->RssKiB() - before) / held;
}

// A run whose transfer the server cut short is run again, once.
template <class Fn>
auto Retried(Fn fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "engine_bench: a run failed (%s); running it again\n", e.what());
    return fn();
  }
}

struct Order {
  std::vector<std::string> names;  // figure names in the order printed
  std::map<std::string, const char*> units;
};

const Order& Printed() {
  static const Order o = {
      {"download", "upload", "cpu", "cpu download", "cpu upload", "first byte", "first byte p90", "streams 1", "streams 4",
       "streams 16", "memory per idle connection", "refused connections"},
      {{"download", "MB/s"},
       {"upload", "MB/s"},
       {"cpu", "s/GiB"},
       {"cpu download", "s/GiB"},
       {"cpu upload", "s/GiB"},
       {"first byte", "ms"},
       {"first byte p90", "ms"},
       {"streams 1", "MB/s"},
       {"streams 4", "MB/s"},
       {"streams 16", "MB/s"},
       {"memory per idle connection", "KiB"},
       {"refused connections", "of 200"}}};
  return o;
}

std::vector<Subject> Subjects() {
  auto vnext = [](Value user) {
    return Value{{"vnext", Value::array({{{"address", "127.0.0.1"}, {"port", 0}, {"users", Value::array({user})}}})}};
  };
  auto servers = [](Value extra) {
    Value s = {{"address", "127.0.0.1"}, {"port", 0}};
    s.update(extra);
    return Value{{"servers", Value::array({s})}};
  };
  return {
      {"vless-tcp", "vless", {{"clients", Value::array({{{"id", kId}}})}, {"decryption", "none"}},
       vnext({{"id", kId}, {"encryption", "none"}})},
      {"vmess-aes-128-gcm", "vmess", {{"clients", Value::array({{{"id", kId}, {"alterId", 0}}})}},
       vnext({{"id", kId}, {"alterId", 0}, {"security", "aes-128-gcm"}})},
      {"shadowsocks-aes-128-gcm", "shadowsocks", {{"method", "aes-128-gcm"}, {"password", kPassword}},
       servers({{"method", "aes-128-gcm"}, {"password", kPassword}})},
      {"trojan-tls", "trojan", {{"clients", Value::array({{{"password", kPassword}}})}}, servers({{"password", kPassword}}),
       true},
      {"vless-tls", "vless", {{"clients", Value::array({{{"id", kId}}})}, {"decryption", "none"}},
       vnext({{"id", kId}, {"encryption", "none"}}), true},
  };
}

std::unique_ptr<testpeer::V2rayProcess> StartServer(std::vector<Subject>& subjects) {
  testing::TestCa ca;
  auto leaf = ca.Issue({"localhost", "127.0.0.1"});
  Value inbounds = Value::array();
  std::vector<uint16_t> ports;
  for (Subject& s : subjects) {
    s.port = testpeer::FreePort();
    ports.push_back(s.port);
    Value in = {{"listen", "127.0.0.1"}, {"port", s.port}, {"protocol", s.protocol}, {"settings", s.server_settings}};
    if (s.tls) {
      in["streamSettings"] = {
          {"security", "tls"},
          {"tlsSettings", {{"certificates", Value::array({{{"certificate", testing::PemLines(leaf.cert_pem)},
                                                            {"key", testing::PemLines(leaf.key_pem)}}})}}}};
    }
    inbounds.push_back(in);
  }
  // The server looks the sink's name up in its own hosts, as a server
  // abroad would in its name service.
  Value config = {{"log", {{"loglevel", "none"}}},
                  {"dns", {{"hosts", {{kSinkHost, kSinkIp}}}}},
                  {"inbounds", inbounds},
                  {"outbounds", Value::array({{{"protocol", "freedom"}, {"settings", {{"domainStrategy", "UseIP"}}}}})}};
  std::string error;
  auto server = testpeer::V2rayProcess::Start(json::Dump(config), ports, error);
  if (!server) throw std::runtime_error(error);
  return server;
}

int RunBench(int rounds, const std::vector<std::string>& only) {
  if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "engine_bench: needs root for a network namespace\n");
    return 1;
  }
  for (const std::string& c : {std::string("ip link set lo up"), "ip addr add " + std::string(kSinkIp) + "/32 dev lo"})
    if (run(c) != 0) return std::fprintf(stderr, "engine_bench: %s failed\n", c.c_str()), 1;
  rlimit lim{8192, 8192};
  setrlimit(RLIMIT_NOFILE, &lim);
  // v2ray reads the geo files the build made beside this program; ours finds
  // them there itself (engine_child.h).
  const std::string assets = std::filesystem::path(SelfPath()).parent_path().string();
  setenv("V2RAY_LOCATION_ASSET", assets.c_str(), 1);

  WebSink sink(asio::ip::make_address(kSinkIp), 4);
  const uint16_t sink_port = sink.Listen();
  if (!sink_port) return std::fprintf(stderr, "engine_bench: the sink did not listen\n"), 1;
  std::vector<Subject> subjects = Subjects();
  auto server = StartServer(subjects);

  std::printf("load average at the start: %s\n", LoadAverage().c_str());
  for (const Subject& s : subjects) {
    if (!only.empty() && std::find(only.begin(), only.end(), s.name) == only.end()) continue;
    std::map<std::string, std::map<std::string, std::vector<double>>> runs;  // who -> figure -> runs
    auto keep = [&](const std::string& who, const Figures& f) {
      for (const auto& [name, value] : f) runs[who][name].push_back(value);
    };
    for (int round = 0; round < rounds; ++round) {
      // A B B A: a drift in the machine's load weighs on both alike.
      std::vector<std::string> order = round % 2 == 0 ? std::vector<std::string>{"ours", "v2ray"}
                                                      : std::vector<std::string>{"v2ray", "ours"};
      for (const std::string& who : order) {
        keep(who, Retried([&] {
               Client c = StartClient(s, who, true);
               return MeasureTransfers(c, sink_port);
             }));
        keep(who, Retried([&] {
               Client fresh = StartClient(s, who, true);
               return Figures{{"memory per idle connection", MeasureIdle(fresh, sink, sink_port)}};
             }));
      }
      keep("ours-nostats", Retried([&] {
             Client bare = StartClient(s, "ours", false);
             asio::io_context io;
             tcp::socket sock = Connect(io, bare, sink_port);
             auto t0 = Clock::now();
             Download(sock, kBulk);
             return Figures{{"download", kBulk / 1e6 / Seconds(t0)}};
           }));
    }
    for (const std::string& name : Printed().names)
      ReportSpreadVsPeer(s.name + " " + name, runs["ours"][name], runs["v2ray"][name], Printed().units.at(name));
    ReportSpreadVsPeer(s.name + " download without stats (ours; peer: ours with stats)", runs["ours-nostats"]["download"],
                       runs["ours"]["download"], "MB/s");
    std::printf("load average: %s\n", LoadAverage().c_str());
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace
}  // namespace orlix::bench

int main(int argc, char** argv) {
  try {
    if (argc > 1 && std::string(argv[1]) == "--client") return orlix::bench::ServeEngine("client");
    int rounds = orlix::bench::kDefaultRounds;
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      if (a == "--rounds" && i + 1 < argc)
        rounds = std::max(1, std::atoi(argv[++i]));
      else
        only.push_back(a);
    }
    return orlix::bench::RunBench(rounds, only);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "engine_bench: %s\n", e.what());
    return 1;
  }
}
