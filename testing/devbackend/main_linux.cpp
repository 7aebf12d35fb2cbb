// orlix-devbackend: the development backend and the demo site, for running
// the whole product on one machine (scripts/run) and for the end-to-end
// test. It makes a development certificate authority, serves the backend
// API (and the bot's page) over HTTPS with a certificate from it, the demo
// site over plain HTTP, and writes into the state
// folder what the other programs of the run need:
//   ca.pem          the authority's certificate (its key never leaves memory)
//   app-dev.json    the app's development settings (ORLIX_DEV_SETTINGS), with
//                   --browser-port the test-only debugging port of its browser
//                   (0: the browser picks one)
//   demo-server.json the demo VPN server's v2ray configuration
//   run.env         the ports, for shell scripts
//   store.json      the account store, kept across runs
// Runs until SIGINT or SIGTERM.
//
// With --site-only it serves only the demo site (as the page server of a
// network namespace, say) and writes nothing.

#include <signal.h>

#include <atomic>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/crypto/encoding.h"
#include "common/crypto/random.h"
#include "common/format.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/strings.h"
#include "engine/testing/v2ray_peer.h"
#include "testing/https/server.h"
#include "testing/certs/certs.h"
#include "testing/devbackend/backend.h"
#include "testing/devbackend/site_server.h"

namespace orlix::devbackend {
namespace {

using json::Value;

constexpr const char* kUsage =
    "usage: orlix-devbackend --state DIR [--accounts FILE] [--listen ADDR] [--vpn-host ADDR]\n"
    "                        [--reachable RANGE,...] [--bot-account NAME] [--browser-port PORT]\n"
    "       orlix-devbackend --site-only --listen ADDR --port PORT\n";

struct Args {
  std::filesystem::path state, accounts;
  std::string listen = "127.0.0.1";
  std::string vpnHost = "127.0.0.1";
  std::vector<std::string> reachable;
  std::string botAccount = "demo";
  bool siteOnly = false;
  uint16_t port = 0;
  std::optional<uint16_t> browserPort;
};

// A random (version 4) UUID: the demo server's client ids are new each run.
std::string NewUuid() {
  crypto::Bytes b(16);
  if (!crypto::RandomFill(b)) throw std::runtime_error("no random source");
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  std::string h = crypto::HexEncode(b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::optional<Args> ParseArgs(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string_view k = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (k == "--site-only") {
      a.siteOnly = true;
      continue;
    }
    if ((v = next()) == nullptr) return std::nullopt;
    if (k == "--state") a.state = v;
    else if (k == "--accounts") a.accounts = v;
    else if (k == "--listen") a.listen = v;
    else if (k == "--vpn-host") a.vpnHost = v;
    else if (k == "--bot-account") a.botAccount = v;
    else if (k == "--port") a.port = static_cast<uint16_t>(std::atoi(v));
    else if (k == "--browser-port") a.browserPort = static_cast<uint16_t>(std::atoi(v));
    else if (k == "--reachable")
      for (std::string_view rest = v; !rest.empty();) {
        size_t comma = rest.find(',');
        if (auto part = TrimSpace(rest.substr(0, comma)); !part.empty()) a.reachable.emplace_back(part);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      }
    else return std::nullopt;
  }
  if (a.siteOnly ? a.port == 0 : a.state.empty()) return std::nullopt;
  return a;
}

Result<std::vector<AccountSeed>> ReadAccounts(const std::filesystem::path& file) {
  auto text = fs::ReadFile(file, 1 << 20);
  if (!text) return Fail(text.error());
  std::vector<AccountSeed> seeds;
  if (auto r = json::DecodeText(*text, seeds); !r) return Fail(Errorf("%s: %v", fs::ToUtf8(file), r.error()));
  return seeds;
}

void WaitForStop() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  int sig = 0;
  sigwait(&set, &sig);
}

Result<void> Write(const std::filesystem::path& p, const std::string& text) {
  if (auto w = fs::WriteFileAtomic(p, text); !w) return Fail(w.error());
  return {};
}

int Run(const Args& args) {
  if (args.siteOnly) {
    SiteServer site(DemoSite(), args.listen, args.port);
    std::printf("devbackend: demo site on %s:%d\n", args.listen.c_str(), site.Port());
    std::fflush(stdout);
    WaitForStop();
    return 0;
  }
  if (auto r = fs::MakeDirs(args.state); !r) {
    std::fprintf(stderr, "devbackend: %s\n", r.error().Text().c_str());
    return 1;
  }
  RealClock clock;
  testing::TestCa ca("ORLIX.net Development CA");
  testing::KeyPair leaf = ca.Issue({"localhost", "127.0.0.1"}, -std::chrono::hours(1), std::chrono::hours(24 * 30));

  DemoNetwork net;
  net.host = args.vpnHost;
  net.vlessPort = engine::protocols::testpeer::FreePort();
  net.vmessPort = engine::protocols::testpeer::FreePort();
  net.vlessId = NewUuid();
  net.vmessId = NewUuid();
  if (!args.reachable.empty()) net.reachable.insert(net.reachable.end(), args.reachable.begin(), args.reachable.end());

  Options o;
  o.clock = &clock;
  o.seed = std::random_device{}();
  o.network = net;
  o.botAccount = args.botAccount;
  o.stateFile = args.state / "store.json";
  o.dnsNames = {{"localhost", "127.0.0.1"}};
  // The server first: the bot's page is on it, and its address goes into
  // the backend's options.
  std::unique_ptr<Backend> backend;
  std::atomic<Backend*> serving{nullptr};
  testing::TestHttpServer api(leaf.cert_pem, leaf.key_pem,
                           [&](const testing::Received& r) {
                             Backend* b = serving.load();
                             return b ? b->Handle(r) : testing::Reply{.status = 503, .body = "{}"};
                           },
                           args.listen, 0);
  SiteServer site(DemoSite(), args.listen, 0);
  const std::string botPage = Sprintf("https://localhost:%d/bot", api.Port());
  o.botPage = botPage;
  backend = std::make_unique<Backend>(std::move(o));
  if (!args.accounts.empty()) {
    auto seeds = ReadAccounts(args.accounts);
    if (!seeds) {
      std::fprintf(stderr, "devbackend: %s\n", seeds.error().Text().c_str());
      return 1;
    }
    (void)backend->Seed(*seeds);
  }
  serving = backend.get();

  const int apiPort = api.Port(), sitePort = site.Port();
  const std::string apiBase = Sprintf("localhost:%d", apiPort);
  Value appDev{
      {"apiHosts", Value::array({apiBase, Sprintf("127.0.0.1:%d", apiPort)})},
      {"resolvers", Value::array({Sprintf("https://127.0.0.1:%d/dns-query?type=A&name=", apiPort)})},
      {"hosts", {{"localhost", Value::array({"127.0.0.1"})}}},
      {"botUrl", botPage},
      {"site", "https://" + apiBase},
      {"caFile", fs::ToUtf8(std::filesystem::absolute(args.state / "ca.pem"))},
      {"speedTestOrigin", Sprintf("http://localhost:%d", sitePort)},
  };
  // Tests only: a browser driver attaches to the window's browser here.
  if (args.browserPort) appDev["browserDebugPort"] = *args.browserPort;
  const std::string env = Sprintf(
      "ORLIX_DEVBACKEND_API_PORT=%d\nORLIX_DEVBACKEND_SITE_PORT=%d\nORLIX_DEMO_VLESS_PORT=%d\nORLIX_DEMO_VMESS_PORT=%d\n",
      apiPort, sitePort, net.vlessPort, net.vmessPort);
  for (auto [name, text] : {std::pair<const char*, std::string>{"ca.pem", ca.CertPem()},
                            {"app-dev.json", json::DumpIndented(appDev, 2) + "\n"},
                            {"demo-server.json", json::DumpIndented(DemoServerConfig(net), 2) + "\n"},
                            {"run.env", env}}) {
    if (auto w = Write(args.state / name, text); !w) {
      std::fprintf(stderr, "devbackend: %s\n", w.error().Text().c_str());
      return 1;
    }
  }
  std::printf("devbackend: ready: api https://%s, site http://localhost:%d, demo server %s:%d (vless) %s:%d (vmess)\n",
              apiBase.c_str(), sitePort, net.host.c_str(), net.vlessPort, net.host.c_str(), net.vmessPort);
  std::fflush(stdout);
  WaitForStop();
  return 0;
}

}  // namespace
}  // namespace orlix::devbackend

int main(int argc, char** argv) {
  // Stop signals are taken by sigwait, never by a handler.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto args = orlix::devbackend::ParseArgs(argc, argv);
  if (!args) {
    std::fputs(orlix::devbackend::kUsage, stderr);
    return 2;
  }
  try {
    return orlix::devbackend::Run(*args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "devbackend: %s\n", e.what());
    return 1;
  }
}
