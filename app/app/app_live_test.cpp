// App with a real OrlixService behind its pipe and a real v2ray server
// behind the service: proxy-mode tunnels and the system proxy that goes
// with them, the bypasses at sign-out, latency probes, the report archive
// and the speed test through the tunnel. With a stand-in service: calls on
// the two pipe clients never wait for each other.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "app/app/app.h"
#include "app/app/app_testing.h"
#include "app/system/system.h"
#include "common/format.h"
#include "common/fs.h"
#include "common/zip/archive.h"
#include "engine/testing/v2ray_peer.h"
#include "service/ipc/client.h"
#include "testing/backend/download_server.h"
#include "testing/ping/probe_target.h"
#include "testing/spine/spine.h"

namespace orlix::app {
namespace {

namespace testpeer = engine::protocols::testpeer;
using json::Value;
using testing::ConnectOptions;
using testing::Desktop;
using testing::Eventually;
using testing::World;

// The v2ray server's only client id, and the one Outbound presents to it; the two have to match
// for a tunnel to carry anything.
constexpr const char* kUser = "b831381d-6324-4d53-ad4f-8cda48b30811";
const std::string kNoService = ipc::kServiceNotRunning;

// Every entry of a zip file, by name, in order.
std::vector<std::pair<std::string, std::string>> Entries(const std::string& path) {
  // Failures are recorded with EXPECT and do not end the case: an archive that does not open gives
  // an empty list, an entry that does not open is skipped, and one whose read fails keeps the
  // bytes read so far.
  std::vector<std::pair<std::string, std::string>> out;
  auto a = zip::Archive::Open(fs::FromUtf8(path));
  EXPECT_TRUE(a) << (a ? "" : a.error().Text());
  if (!a) return out;
  for (size_t i = 0; i < (*a)->Entries().size(); ++i) {
    auto r = (*a)->OpenEntry(i);
    EXPECT_TRUE(r) << (*a)->Entries()[i].name;
    if (!r) continue;
    std::string data, buf(1 << 16, '\0');
    for (;;) {
      auto n = (*r)->Read(buf.data(), buf.size());
      EXPECT_TRUE(n) << (*a)->Entries()[i].name;
      if (!n || *n == 0) break;
      data.append(buf.data(), *n);
    }
    out.emplace_back((*a)->Entries()[i].name, std::move(data));
  }
  return out;
}

std::vector<std::string> Names(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.first);
  return out;
}

// Says which case has not ended within `limit`, and what the calls answered
// before it, so that a hang leaves a word before the runner's time-out ends
// the program. It ends nothing itself: the program's children (the service,
// v2ray) would outlive it and keep the runner waiting on their output.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, std::function<std::string()> saw)
      : thread_([this, limit, saw = std::move(saw)] {
          std::unique_lock lock(mu_);
          // True means the destructor set done_ in time, and nothing is printed; false means the
          // limit passed first.
          if (cv_.wait_for(lock, limit, [this] { return done_; })) return;
          const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
          // saw runs on this thread while the case is still busy on its own, so what it reads has
          // to bear that. mu_ stays held until the text is out, which makes a destructor that
          // arrives meanwhile wait for the whole message.
          std::fprintf(stderr, "%s.%s: no end after %lld s; the calls answered so far:\n%s\n",
                       info ? info->test_suite_name() : "?", info ? info->name() : "?",
                       static_cast<long long>(limit.count()), saw().c_str());
          std::fflush(stderr);
        }) {}
  ~Watchdog() {
    {
      // Set under the lock, so the change cannot fall between the thread's check of done_ and its
      // going to sleep, where the notification would be lost and the join would last until the
      // limit.
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  // Declared last because the thread uses the lock, the condition and the flag as soon as it
  // starts, and members are made in this order.
  std::thread thread_;
};

// The probe target and the v2ray server are started once for the suite, as no case changes them.
// The backend, the service and the watchdog are new for each case, while the desktop is one shared
// object whose leftovers SetUp clears.
class LiveAppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    web_ = new ping::ProbeTarget(ping::ProbeTarget::Behaviour::kKeepAlive, 1000);
    port_ = testpeer::FreePort();
    // One vless inbound on the loopback port that accepts kUser, and a freedom outbound that
    // connects straight to whatever the tunnel asks for.
    Value config = {{"log", {{"loglevel", "none"}}},
                    {"inbounds", Value::array({{{"listen", "127.0.0.1"}, {"port", port_}, {"protocol", "vless"},
                                                {"settings", {{"clients", Value::array({{{"id", kUser}}})},
                                                              {"decryption", "none"}}}}})},
                    {"outbounds", Value::array({{{"protocol", "freedom"}}})}};
    std::string error;
    v2ray_ = testpeer::V2rayProcess::Start(json::Dump(config), {port_}, error).release();
    ASSERT_NE(v2ray_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    delete v2ray_;
    delete web_;
  }

  void SetUp() override {
    // The longest case (two speed tests) takes under 15 s alone under Wine.
    watchdog_.emplace(std::chrono::seconds(120), [this] { return world_.PageSaw(); });
    // Checked again for each case, so that without the v2ray server it ends here and not later in
    // a connect that says less about the cause.
    ASSERT_NE(v2ray_, nullptr);
    desk_.ResetAppData();
    desk_.ClearOpened();
    desk_.ClearProxy();
    world_.backend.AddAccount({"kot", "kot_tg", "meow", 4242});
    // One server that works, one whose port was free a moment ago so that nobody should answer
    // there, and one with a protocol the engine does not know. They stand for success, an
    // unreachable server and a rejected config.
    world_.backend.SetServers(Value::array({
        {{"id", "de1"}, {"name", "🇩🇪 Германия"}, {"outboundConfig", Outbound(port_)}},
        {{"id", "down"}, {"name", "Down"}, {"outboundConfig", Outbound(testpeer::FreePort())}},
        {{"id", "bad"}, {"name", "Broken"}, {"outboundConfig", {{"protocol", "teleport"}}}},
    }));
    // Has to be set before Start, since a process gets its environment when it is launched. It
    // points the service's probes at the local target, so no case needs the internet for them.
    service_.extra_env["ORLIX_PROBE_HOST"] = Sprintf("localhost:%d", web_->Port());
    service_.Start();
  }

  static Value Outbound(uint16_t port) {
    return {{"protocol", "vless"},
            {"settings", {{"vnext", Value::array({{{"address", "127.0.0.1"}, {"port", port},
                                                   {"users", Value::array({{{"id", kUser}, {"encryption", "none"}}})}}})}}}};
  }

  // Signed in, with the server table loaded.
  std::unique_ptr<App> Ready(Endpoints endpoints = {}) {
    auto app = world_.MakeApp(service_.pipe(), true, std::move(endpoints));
    world_.Ok(*app, "Login", Value::array({"kot", "meow"}));
    // Connect and Ping look servers up by id in the table this call loads. The count of 3 includes
    // the broken server: its config is not judged until a connect.
    EXPECT_EQ(world_.Ok(*app, "Account")["servers"].size(), 3u);
    return app;
  }

  static ping::ProbeTarget* web_;
  static testpeer::V2rayProcess* v2ray_;
  static uint16_t port_;
  Desktop& desk_ = Desktop::Get();
  World world_;
  spine::DebugService service_;
  // Last, so it goes first: it reads `world_`. It watches the case's body
  // and the ends of what the body made.
  std::optional<Watchdog> watchdog_;
};

ping::ProbeTarget* LiveAppTest::web_ = nullptr;
testpeer::V2rayProcess* LiveAppTest::v2ray_ = nullptr;
uint16_t LiveAppTest::port_ = 0;

TEST_F(LiveAppTest, AProxyTunnelSetsTheSystemProxyAndDisconnectClearsIt) {
  auto app = Ready();
  EXPECT_EQ(world_.Ok(*app, "Info")["service"], "ok");
  Value st = world_.Ok(*app, "Connect", Value::array({"de1", ConnectOptions()}));
  ASSERT_EQ(st["state"], "on") << st.dump();
  // The backend's name has a flag in front, "🇩🇪 Германия"; the status is expected to carry the
  // name without it.
  EXPECT_EQ(st["server"], "Германия");
  EXPECT_EQ(st["proxyHttp"], "127.0.0.1:10809");
  EXPECT_TRUE(desk_.ProxyIsOurs());
  EXPECT_EQ(world_.Ok(*app, "Status")["state"], "on");

  st = world_.Ok(*app, "Disconnect");
  EXPECT_EQ(st["state"], "off");
  EXPECT_FALSE(desk_.ProxyIsOurs());
}

TEST_F(LiveAppTest, TheSystemProxyFollowsTheTunnelButNeverSomeoneElsesSetting) {
  auto app = Ready();
  // Another program's proxy is left as it is.
  ASSERT_EQ(world_.Ok(*app, "Connect", Value::array({"de1", ConnectOptions()}))["state"], "on");
  // Changed while the tunnel is up, so at Disconnect the system holds an address other than the
  // one the app set.
  desk_.SetForeignProxy("10.1.2.3:3128");
  world_.Ok(*app, "Disconnect");
  EXPECT_TRUE(system::systemProxyIsOurs("10.1.2.3:3128"));
  desk_.ClearProxy();

  // A connect that fails, and a full tunnel, end the app's proxy.
  for (const auto& [id, mode] : {std::pair{"bad", "proxy"}, std::pair{"de1", "tun"}}) {
    // Each round first brings up a working proxy tunnel; without one there would be no system
    // proxy to lose, and the check after the second connect would pass for nothing.
    ASSERT_EQ(world_.Ok(*app, "Connect", Value::array({"de1", ConnectOptions()}))["state"], "on");
    ASSERT_TRUE(desk_.ProxyIsOurs());
    Value st = world_.Ok(*app, "Connect", Value::array({id, ConnectOptions(mode)}));
    // A bad config is an answered call with the state "error", not a rejected promise, hence Ok
    // above. For the full tunnel only the proxy is checked, not the state it reached.
    if (std::string(id) == "bad") {
      EXPECT_EQ(st["state"], "error");
      EXPECT_TRUE(st["error"].get<std::string>().starts_with("config: ")) << st.dump();
    }
    EXPECT_FALSE(desk_.ProxyIsOurs()) << id << " " << mode;
    world_.Ok(*app, "Disconnect");
  }

  // While everything quits, a connect leaves the system proxy alone.
  world_.Ok(*app, "QuitAll");
  ASSERT_EQ(world_.Ok(*app, "Connect", Value::array({"de1", ConnectOptions()}))["state"], "on");
  EXPECT_FALSE(desk_.ProxyIsOurs());
  world_.Ok(*app, "Disconnect");
}

TEST_F(LiveAppTest, AWindowAdoptsTheProxyOfARunningTunnelAndClearsAStaleOne) {
  {
    // Closing to the tray keeps the tunnel and its proxy for the next window.
    auto app = Ready();
    ASSERT_EQ(world_.Ok(*app, "Connect", Value::array({"de1", ConnectOptions()}))["state"], "on");
    // Sets closeMode to 1, the one value for which shutdown skips disableProxy. Without this call
    // the mode would still be 0 and the proxy would be gone before the next window.
    world_.Ok(*app, "Close", Value::array({true}));
    app->shutdown();
    EXPECT_TRUE(desk_.ProxyIsOurs());
  }
  {
    // The new window's startup finds our address, hears "on" and "proxy" from the service and puts
    // the address in proxyOn. Without that last step disableProxy would find proxyOn empty and do
    // nothing.
    auto next = world_.MakeApp(service_.pipe());
    EXPECT_TRUE(desk_.ProxyIsOurs()) << "adopted";
    world_.Ok(*next, "Disconnect");
    EXPECT_FALSE(desk_.ProxyIsOurs()) << "an adopted proxy is the app's to clear";
  }

  struct Case {
    const char* what;
    std::string pipe;
    std::string proxy;
    bool kept;
  };
  // The first two plant the app's own address with no tunnel behind it, once with the service
  // answering "off" and once with no service at all; startup must clear both. In the third startup
  // returns at its first check and does not ask the service.
  const std::vector<Case> cases = {
      {"tunnel off", service_.pipe(), "127.0.0.1:10809", false},
      {"service stopped", testing::NoServicePipe(), "127.0.0.1:10809", false},
      {"another program's", service_.pipe(), "10.1.2.3:3128", true},
  };
  for (const auto& c : cases) {
    desk_.SetForeignProxy(c.proxy);
    auto app = world_.MakeApp(c.pipe);
    EXPECT_EQ(system::systemProxyIsOurs(c.proxy), c.kept) << c.what;
    app->shutdown();
    // Looked at again after shutdown, which runs with closeMode 0 and so does call disableProxy;
    // nothing was adopted, so the outcome must not change.
    EXPECT_EQ(system::systemProxyIsOurs(c.proxy), c.kept) << c.what;
  }
  desk_.ClearProxy();

  // Quitting everything, or a window's end without a mode, clears the app's proxy.
  for (bool quitAll : {true, false}) {
    auto app = Ready();
    ASSERT_EQ(world_.Ok(*app, "Connect", Value::array({"de1", ConnectOptions()}))["state"], "on");
    if (quitAll) world_.Ok(*app, "QuitAll");
    app->shutdown();
    EXPECT_FALSE(desk_.ProxyIsOurs()) << quitAll;
    EXPECT_EQ(world_.Ok(*app, "Status")["state"], "on") << "the tunnel itself stays";
    world_.Ok(*app, "Disconnect");
  }
}

TEST_F(LiveAppTest, SigningOutEndsTheTunnelAndTheBypasses) {
  auto app = Ready();
  // The tunnel and the bypass are both brought up first, so that "off" after Logout shows a change
  // and not the starting state.
  Value bypass = world_.Ok(*app, "Bypass", Value::array({Value(), true}));
  ASSERT_EQ(bypass["tg"], "on") << bypass.dump();
  ASSERT_EQ(world_.Ok(*app, "Connect", Value::array({"de1", ConnectOptions()}))["state"], "on");
  world_.Ok(*app, "Logout");
  EXPECT_EQ(world_.Ok(*app, "Status")["state"], "off");
  EXPECT_FALSE(desk_.ProxyIsOurs());
  // With null for both arguments the call serves to read the state that Logout left.
  bypass = world_.Ok(*app, "Bypass", Value::array({Value(), Value()}));
  EXPECT_EQ(bypass["tg"], "off");
  EXPECT_EQ(bypass["discord"], "off");
  EXPECT_TRUE(world_.Ok(*app, "Info")["session"].is_null());
  // The same id connected a few lines earlier; signing out has emptied the server table, so it is
  // now unknown.
  EXPECT_EQ(world_.Rejected(*app, "Connect", Value::array({"de1", ConnectOptions()})), "Сервер не найден, обновите список");
}

TEST_F(LiveAppTest, PingProbesTheKnownServersOnly) {
  auto app = Ready();
  // Three ids give two answers: "nope" is not in the table and is left out, while "down" is known
  // but unreachable and gets -1. A server that answers gives at least 1, so the two cannot be
  // confused.
  Value r = world_.Ok(*app, "Ping", Value::array({Value::array({"de1", "down", "nope"})}));
  ASSERT_EQ(r.size(), 2u) << r.dump();
  EXPECT_GE(r["de1"].get<int>(), 1);
  EXPECT_EQ(r["down"], -1);
  EXPECT_EQ(world_.Ok(*app, "Ping", Value::array({Value::array()})), Value::object());
}

TEST_F(LiveAppTest, TheReportHoldsTheServiceArchiveTheAppLogsAndTheNetworkCheck) {
  auto logs = service_.data_dir() / "logs";
  std::filesystem::create_directories(logs);
  // 21 MiB is one more than the report keeps of a log. The letters repeat every 23 bytes, which
  // does not divide 1 MiB: byte 1048576 is 'g', as 1048576 % 23 is 6, so an archive that kept the
  // last 20 MiB instead of the first would start with 'g' and not 'a' and fail the comparison.
  std::string big(21 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  ASSERT_TRUE(fs::WriteFileAtomic(logs / "engine.log", big));
  auto app = world_.MakeApp(service_.pipe());
  system::appLog("report test line");
  ASSERT_TRUE(fs::WriteFileAtomic(system::appLogPath().parent_path() / "app.log.old", "older lines\n"));

  const std::string path = world_.Ok(*app, "CollectLogs");
  const auto file = fs::FromUtf8(path);
  EXPECT_EQ(file.parent_path(), desk_.desktopDir());
  const std::string name = fs::ToUtf8(file.filename());
  EXPECT_TRUE(name.starts_with("ORLIX.net-отчёт-") && name.ends_with(".zip")) << name;
  // Only the length is compared, as the time is not known here; the sample date stands for any,
  // since each of its parts has a fixed width.
  EXPECT_EQ(name.size(), std::string("ORLIX.net-отчёт-2026-12-20-0401.zip").size()) << name;
  EXPECT_TRUE(desk_.WaitOpened(fs::ToUtf8(desk_.desktopDir()))) << "the folder is shown";

  auto entries = Entries(path);
  std::vector<std::string> service;
  // Read from the folder and not spelled out, so log files the service wrote itself are expected
  // too. A directory is listed in no fixed order, hence the sort.
  for (const auto& e : std::filesystem::directory_iterator(logs)) service.push_back("service/" + e.path().filename().string());
  std::sort(service.begin(), service.end());
  service.push_back("service/status.json");
  std::vector<std::string> want = service;
  for (const char* n : {"app/app.log", "app/app.log.old", "app/netcheck.txt"}) want.push_back(n);
  // Compares the order as well as the names: the service's files, its status, then the app's own.
  EXPECT_EQ(Names(entries), want);
  for (const auto& [n, data] : entries) {
    if (n == "service/engine.log") {
      EXPECT_EQ(data.size(), 20971520u) << "cut at 20 MiB";
      EXPECT_EQ(data, big.substr(0, 20971520));
    }
    if (n == "service/status.json") {
      EXPECT_EQ(Value::parse(data)["state"], "off");
    }
    if (n == "app/app.log") {
      EXPECT_NE(data.find("report test line"), std::string::npos);
    }
    if (n == "app/app.log.old") {
      EXPECT_EQ(data, "older lines\n");
    }
    if (n == "app/netcheck.txt") {
      EXPECT_TRUE(data.starts_with("ORLIX.net 1.0.1, ")) << data;
      // The network check has a section for each of the two test hosts.
      EXPECT_NE(data.find("== a.api.test\n"), std::string::npos) << data;
      EXPECT_NE(data.find("== b.api.test\n"), std::string::npos) << data;
    }
  }
  std::filesystem::remove(file);
}

TEST_F(LiveAppTest, WithoutTheServiceTheReportSaysWhy) {
  service_.Stop();
  auto app = world_.MakeApp(service_.pipe());
  system::appLog("alone");
  const std::string path = world_.Ok(*app, "CollectLogs");
  auto entries = Entries(path);
  // The note takes the place of all the service's entries and the rest of the report is still
  // made. There is no app.log.old, as SetUp emptied the app's data and this case writes none.
  EXPECT_EQ(Names(entries),
            (std::vector<std::string>{"service-unavailable.txt", "app/app.log", "app/netcheck.txt"}));
  EXPECT_EQ(entries.at(0).second, kNoService);
  std::filesystem::remove(fs::FromUtf8(path));
}

TEST_F(LiveAppTest, SpeedTestMeasuresTheLinkDirectlyAndThroughTheTunnel) {
  constexpr uint64_t kRate = 5'000'000;  // bytes per second: 40 Mbit/s
  // 5,000,000 bytes per second times 8 is 40 Mbit/s; with the 15 % allowed below, results from 34
  // to 46 pass.
  const double want = kRate * 8 / 1e6;
  // By name: the tunnel sends private addresses around itself.
  auto leaf = world_.hosts.ca.Issue({"localhost"});
  orlix::testing::DownloadServer server(kRate, leaf.cert_pem, leaf.key_pem);
  Endpoints e;
  e.speedTestOrigin = Sprintf("https://localhost:%d", server.Port());
  auto app = Ready(e);

  double direct = world_.Ok(*app, "SpeedTest").get<double>();
  EXPECT_NEAR(direct, want, want * 0.15) << "direct";

  ASSERT_EQ(world_.Ok(*app, "Connect", Value::array({"de1", ConnectOptions()}))["state"], "on");
  // Taken after the connect, so the difference below leaves out what the tunnel carried before the
  // measurement.
  const uint64_t before = world_.Ok(*app, "Status")["rx"];
  double tunnelled = world_.Ok(*app, "SpeedTest").get<double>();
  EXPECT_NEAR(tunnelled, want, want * 0.15) << "through the tunnel";
  const uint64_t carried = world_.Ok(*app, "Status")["rx"].get<uint64_t>() - before;
  // A result near 40 could also come from a download that went around the tunnel, so the tunnel's
  // own counter is checked. At exactly 40 Mbit/s the floor is 5,000,000 * 6 * 0.8 = 24,000,000
  // bytes.
  EXPECT_GT(static_cast<double>(carried), tunnelled * 1e6 / 8 * 6 * 0.8) << "the bytes went through the tunnel";
  world_.Ok(*app, "Disconnect");
}

TEST_F(LiveAppTest, SpeedTestThatGetsNothingSaysSoAndLogsTheLastFailure) {
  // An address will do here, unlike in the case above, because no tunnel is brought up.
  auto leaf = world_.hosts.ca.Issue({"127.0.0.1"});
  orlix::testing::DownloadServer server(1'000'000, leaf.cert_pem, leaf.key_pem);
  Endpoints e;
  e.speedTestOrigin = Sprintf("https://127.0.0.1:%d", server.Port());
  auto app = world_.MakeApp(service_.pipe(), true, e);
  server.SetStatus(503);
  EXPECT_EQ(world_.Rejected(*app, "SpeedTest"), "Не удалось измерить скорость");
  // Four workers with one request each; a worker that tried again would push the count higher.
  EXPECT_EQ(server.Requests(), 4) << "each worker stops at its first failure";
  std::string log = *fs::ReadFile(system::appLogPath(), 1 << 20);
  EXPECT_NE(log.find("speed test: 503 Refused"), std::string::npos) << log;

  // The second failure is of another kind: the server drops connections and sends no status, so
  // its log line must differ from the 503 one.
  server.SetStatus(0);
  server.SetDrop(true);
  EXPECT_EQ(world_.Rejected(*app, "SpeedTest"), "Не удалось измерить скорость");
  log = *fs::ReadFile(system::appLogPath(), 1 << 20);
  // find gives the first 503 line and rfind the last speed test line; they differ only if another
  // line was logged after it.
  EXPECT_NE(log.rfind("speed test: "), log.find("speed test: 503 Refused")) << log;
}

}  // namespace
}  // namespace orlix::app

namespace orlix::app {
namespace {

TEST_F(LiveAppTest, TheTokenNeverReachesThePageALogAnErrorOrTheReport) {
  auto app = Ready();
  const std::string token = world_.backend.TokenOf("kot");
  // An empty token would be found at position 0 of any text and fail each check below for the
  // wrong reason.
  ASSERT_FALSE(token.empty());
  // The session file keeps it, protected: not even there in the clear.
  auto scanData = [&](const char* when) {
    // Walks the whole data folder and not only the session file, so a copy written anywhere else
    // under it is found too.
    for (const auto& e : std::filesystem::recursive_directory_iterator(desk_.dataDir())) {
      if (!e.is_regular_file()) continue;
      EXPECT_EQ(fs::ReadFile(e.path(), 64 << 20).value_or("").find(token), std::string::npos) << e.path() << " " << when;
    }
  };
  scanData("signed in");
  world_.Ok(*app, "Info");
  world_.Ok(*app, "Connect", Value::array({"de1", ConnectOptions()}));
  world_.Ok(*app, "Ping", Value::array({Value::array({"de1"})}));
  world_.Ok(*app, "CasinoState");
  world_.Ok(*app, "CatShop", Value::array({"state", Value(), Value(), Value()}));
  // The backend itself sends the token back in an error page, so an error text or log line that
  // quoted the body would give it away.
  world_.backend.SetRaw("/api/v1/client/casino", 500, "<html>token " + token + "</html>");
  world_.Rejected(*app, "CasinoSpin", Value::array({1}));
  world_.backend.Kick(true, true);
  world_.Ok(*app, "Account");
  world_.Ok(*app, "TGStart");
  // With both hosts gone the next calls fail at the connection and not with an answer, which leads
  // through other error texts and log lines.
  world_.hosts.a.reset();
  world_.hosts.b.reset();
  world_.Rejected(*app, "Account");
  world_.Rejected(*app, "CatMarket");
  world_.Ok(*app, "Disconnect");
  // Collected after the failures above, so that the log it packs already holds their lines.
  const std::string report = world_.Ok(*app, "CollectLogs");
  world_.Ok(*app, "Logout");
  app.reset();  // its background calls are done

  EXPECT_EQ(world_.PageSaw().find(token), std::string::npos) << "the page saw it";
  const std::string appLog = fs::ReadFile(system::appLogPath(), 8 << 20).value_or("");
  EXPECT_FALSE(appLog.empty());
  EXPECT_EQ(appLog.find(token), std::string::npos) << "app.log";
  EXPECT_EQ(world_.hosts.Log().find(token), std::string::npos) << "the process log";
  // Searched entry by entry after unpacking, since a compressed archive would not show the token
  // in its raw bytes.
  for (const auto& [name, data] : Entries(report)) EXPECT_EQ(data.find(token), std::string::npos) << name;
  scanData("at the end");
  std::filesystem::remove(fs::FromUtf8(report));
}

}  // namespace
}  // namespace orlix::app
