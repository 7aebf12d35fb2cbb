// Client side of the tunnel, our engine against v2ray 4.34 as the client:
// the same v2ray server, the same workload, runs interleaved A B A B.
//
//   app (this program) -> SOCKS inbound of the client under test -> server
//   protocol -> v2ray server -> freedom -> sink (this program)
//
// Each client runs as its own process so that its CPU time and resident
// memory can be read from /proc. `engine_bench --client` is our client: it
// reads a configuration on stdin and serves until it is killed.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include <utility>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "bench/bench.h"
#include "bench/child_process.h"
#include "bench/engine_child.h"
#include "common/json.h"
#include "engine/core/asio.h"
#include "engine/protocols/v2ray_peer.h"
#include "testing/certs/certs.h"

namespace orlix::bench {
namespace {

namespace asio = boost::asio;
using boost::asio::ip::tcp;
using json::Value;
using Clock = std::chrono::steady_clock;

constexpr const char* kId = "b831381d-6324-4d53-ad4f-8cda48b30811";
constexpr const char* kPassword = "bench-password";
constexpr uint64_t kDownload = 256ull << 20;
constexpr uint64_t kUpload = 128ull << 20;
constexpr int kIdleConnections = 1000;
constexpr int kFirstByteSamples = 20;

// ---- the sink: 'D' size -> sends size bytes; 'U' size -> reads size bytes, answers one;
// 'F' -> one byte at once; 'I' -> holds the connection open and silent.
class Sink {
 public:
  Sink() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    asio::co_spawn(io_, Accept(), asio::detached);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Sink() {
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::awaitable<void> Accept() {
    for (;;) {
      auto s = std::make_shared<tcp::socket>(co_await acceptor_.async_accept(asio::use_awaitable));
      asio::co_spawn(io_, Serve(s), asio::detached);
    }
  }
  static asio::awaitable<void> Serve(std::shared_ptr<tcp::socket> s) {
    try {
      uint8_t cmd[9];
      co_await asio::async_read(*s, asio::buffer(cmd, 1), asio::use_awaitable);
      if (cmd[0] == 'F') {
        co_await asio::async_write(*s, asio::buffer(cmd, 1), asio::use_awaitable);
      } else if (cmd[0] == 'D' || cmd[0] == 'U') {
        co_await asio::async_read(*s, asio::buffer(cmd + 1, 8), asio::use_awaitable);
        uint64_t size = 0;
        for (int i = 1; i <= 8; ++i) size = (size << 8) | cmd[i];
        std::vector<uint8_t> buf(256 * 1024, 0x5a);
        if (cmd[0] == 'D') {
          for (uint64_t sent = 0; sent < size;) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - sent));
            co_await asio::async_write(*s, asio::buffer(buf.data(), n), asio::use_awaitable);
            sent += n;
          }
        } else {
          for (uint64_t got = 0; got < size;) got += co_await s->async_read_some(asio::buffer(buf), asio::use_awaitable);
          co_await asio::async_write(*s, asio::buffer(cmd, 1), asio::use_awaitable);
        }
      }
      uint8_t b;
      co_await s->async_read_some(asio::buffer(&b, 1), asio::use_awaitable);  // until the client goes
    } catch (const std::exception&) {
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
};

// ---- SOCKS5 CONNECT from the app side
tcp::socket SocksConnect(asio::io_context& io, uint16_t socks_port, uint16_t target_port) {
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), socks_port));
  s.set_option(tcp::no_delay(true));
  uint8_t req[] = {5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, static_cast<uint8_t>(target_port >> 8),
                   static_cast<uint8_t>(target_port)};
  asio::write(s, asio::buffer(req));
  uint8_t rep[12];
  asio::read(s, asio::buffer(rep, 2 + 10));
  if (rep[0] != 5 || rep[1] != 0 || rep[3] != 0) throw std::runtime_error("socks refused");
  return s;
}

void SendCommand(tcp::socket& s, char cmd, uint64_t size) {
  uint8_t b[9] = {static_cast<uint8_t>(cmd)};
  for (int i = 0; i < 8; ++i) b[8 - i] = static_cast<uint8_t>(size >> (8 * i));
  asio::write(s, asio::buffer(b, cmd == 'D' || cmd == 'U' ? 9 : 1));
}

struct Figures {
  double download_mbs = 0, upload_mbs = 0, cpu_per_gib = 0, first_byte_ms = 0, idle_kib = 0;
};

Figures Measure(const bench::ChildProcess& client, uint16_t socks_port, uint16_t sink_port, bool with_memory) {
  asio::io_context io;
  Figures f;
  double cpu0 = client.CpuSeconds();
  {
    tcp::socket s = SocksConnect(io, socks_port, sink_port);
    std::vector<uint8_t> buf(256 * 1024);
    auto t0 = Clock::now();
    SendCommand(s, 'D', kDownload);
    for (uint64_t got = 0; got < kDownload;) got += s.read_some(asio::buffer(buf));
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    f.download_mbs = kDownload / 1e6 / secs;
  }
  {
    tcp::socket s = SocksConnect(io, socks_port, sink_port);
    std::vector<uint8_t> buf(256 * 1024, 0xa5);
    auto t0 = Clock::now();
    SendCommand(s, 'U', kUpload);
    for (uint64_t sent = 0; sent < kUpload;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), kUpload - sent));
      asio::write(s, asio::buffer(buf.data(), n));
      sent += n;
    }
    uint8_t ack;
    asio::read(s, asio::buffer(&ack, 1));
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    f.upload_mbs = kUpload / 1e6 / secs;
  }
  f.cpu_per_gib = (client.CpuSeconds() - cpu0) / (static_cast<double>(kDownload + kUpload) / (1ull << 30));

  std::vector<double> samples;
  for (int i = 0; i < kFirstByteSamples; ++i) {
    auto t0 = Clock::now();
    tcp::socket s = SocksConnect(io, socks_port, sink_port);
    SendCommand(s, 'F', 0);
    uint8_t b;
    asio::read(s, asio::buffer(&b, 1));
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(samples.begin(), samples.end());
  f.first_byte_ms = samples[samples.size() / 2];

  if (with_memory) {
    double before = client.RssKiB();
    std::vector<tcp::socket> idle;
    for (int i = 0; i < kIdleConnections; ++i) {
      idle.push_back(SocksConnect(io, socks_port, sink_port));
      SendCommand(idle.back(), 'I', 0);
    }
    // Let the client finish its side of the last connections.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    f.idle_kib = (client.RssKiB() - before) / kIdleConnections;
  }
  return f;
}

using orlix::testing::PemLines;

struct Subject {
  std::string name;
  std::string protocol;
  Value server_settings;
  Value client_settings;
  bool tls = false;
  uint16_t port = 0;
};

Value ClientConfig(const Subject& s, uint16_t socks_port, bool stats) {
  Value settings = s.client_settings;
  Value& list = settings.contains("vnext") ? settings["vnext"] : settings["servers"];
  list[0]["port"] = s.port;
  Value outbound = {{"tag", "proxy"}, {"protocol", s.protocol}, {"settings", settings}};
  if (s.tls) {
    outbound["streamSettings"] = {{"network", "tcp"}, {"security", "tls"},
                                  {"tlsSettings", {{"serverName", "localhost"}, {"allowInsecure", true}}}};
  }
  Value c = {{"log", {{"loglevel", "none"}}},
             {"inbounds", Value::array({{{"tag", "socks"}, {"protocol", "socks"}, {"listen", "127.0.0.1"},
                                         {"port", socks_port}, {"settings", {{"auth", "noauth"}}}}})},
             {"outbounds", Value::array({outbound})}};
  if (stats) {
    c["stats"] = Value::object();
    c["policy"] = {{"system", {{"statsOutboundUplink", true}, {"statsOutboundDownlink", true}}}};
  }
  return c;
}

// `only`: subject names to run (all when empty).
int RunBench(const std::vector<std::string>& only) {
  rlimit lim{8192, 8192};
  setrlimit(RLIMIT_NOFILE, &lim);
  testing::TestCa ca;
  auto leaf = ca.Issue({"localhost", "127.0.0.1"});
  auto vnext = [](Value user) {
    return Value{{"vnext", Value::array({{{"address", "127.0.0.1"}, {"port", 0}, {"users", Value::array({user})}}})}};
  };
  auto servers = [](Value extra) {
    Value s = {{"address", "127.0.0.1"}, {"port", 0}};
    s.update(extra);
    return Value{{"servers", Value::array({s})}};
  };
  std::vector<Subject> subjects = {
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
  Value inbounds = Value::array();
  std::vector<uint16_t> ports;
  for (Subject& s : subjects) {
    s.port = engine::protocols::testpeer::FreePort();
    ports.push_back(s.port);
    Value in = {{"listen", "127.0.0.1"}, {"port", s.port}, {"protocol", s.protocol}, {"settings", s.server_settings}};
    if (s.tls) {
      in["streamSettings"] = {{"security", "tls"},
                              {"tlsSettings", {{"certificates", Value::array({{{"certificate", PemLines(leaf.cert_pem)},
                                                                               {"key", PemLines(leaf.key_pem)}}})}}}};
    }
    inbounds.push_back(in);
  }
  std::string error;
  auto server = engine::protocols::testpeer::V2rayProcess::Start(
      json::Dump({{"log", {{"loglevel", "none"}}}, {"inbounds", inbounds}, {"outbounds", Value::array({{{"protocol", "freedom"}}})}}),
      ports, error);
  if (!server) {
    std::fprintf(stderr, "engine_bench: %s\n", error.c_str());
    return 1;
  }
  Sink sink;
  const std::string self = SelfPath();

  for (const Subject& s : subjects) {
    if (!only.empty() && std::find(only.begin(), only.end(), s.name) == only.end()) continue;
    std::map<std::string, std::vector<Figures>> runs;
    auto run = [&](const std::string& who, bool stats, bool memory) {
      uint16_t socks_port = engine::protocols::testpeer::FreePort();
      std::string config = json::Dump(ClientConfig(s, socks_port, stats));
      std::vector<std::string> argv = who == "v2ray" ? std::vector<std::string>{"/usr/bin/v2ray", "-config", "stdin:"}
                                                     : std::vector<std::string>{self, "--client"};
      bench::ChildProcess client(argv, config);
      if (!engine::protocols::testpeer::WaitForPort(socks_port)) throw std::runtime_error(who + " did not listen");
      runs[who + (stats ? "" : "-nostats")].push_back(Measure(client, socks_port, sink.Port(), memory));
    };
    for (int round = 0; round < 2; ++round) {  // A B A B
      run("ours", true, true);
      run("v2ray", true, true);
    }
    run("ours", false, false);
    auto mean = [&](const std::string& who, double Figures::*field) {
      double sum = 0;
      for (const auto& f : runs[who]) sum += f.*field;
      return sum / static_cast<double>(runs[who].size());
    };
    const std::string& n = s.name;
    ReportVsPeer(n + " download", mean("ours", &Figures::download_mbs), mean("v2ray", &Figures::download_mbs), "MB/s");
    ReportVsPeer(n + " upload", mean("ours", &Figures::upload_mbs), mean("v2ray", &Figures::upload_mbs), "MB/s");
    ReportVsPeer(n + " client cpu", mean("ours", &Figures::cpu_per_gib), mean("v2ray", &Figures::cpu_per_gib), "s/GiB");
    ReportVsPeer(n + " connect to first byte", mean("ours", &Figures::first_byte_ms), mean("v2ray", &Figures::first_byte_ms),
                 "ms");
    ReportVsPeer(n + " memory per idle connection", mean("ours", &Figures::idle_kib), mean("v2ray", &Figures::idle_kib),
                 "KiB");
    Report(n + " download without stats (ours)", mean("ours-nostats", &Figures::download_mbs), "MB/s");
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace
}  // namespace orlix::bench

int main(int argc, char** argv) {
  try {
    if (argc > 1 && std::string(argv[1]) == "--client") return orlix::bench::ServeEngine("client");
    return orlix::bench::RunBench(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "engine_bench: %s\n", e.what());
    return 1;
  }
}
