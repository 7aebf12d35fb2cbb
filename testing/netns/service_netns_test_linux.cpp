// The service program in TUN and proxy mode between a client and an
// internet namespace, as a Linux user meets it: stopped by signals, on a
// machine whose resolver is a home router's, and with per-program split
// tunnelling of a real program.
#include <gtest/gtest.h>

#include <signal.h>

#include <future>
#include <thread>

#include "common/format.h"
#include "common/fs.h"
#include "common/json.h"
#include "service/ipc/client.h"
#include "service/ipc/records.h"
#include "testing/netns/dns_answerer.h"
#include "testing/netns/netns.h"
#include "testing/netns/peer_server.h"
#include "testing/netns/vless_service.h"

namespace orlix::netns {
namespace {

using json::Value;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kWebPort = 8080;
constexpr const char* kServerName = "vless.test";
constexpr std::chrono::seconds kStopTime{10};  // what the Windows service manager allows a stop

class ServiceNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ns = Namespaces::Create();
    ASSERT_TRUE(ns.has_value()) << ns.error().Text();
    ns_ = std::move(*ns);
    dir_ = MakeTempDir();
    ::setenv("ORLIX_PIPE_DIR", dir_.c_str(), 1);
    auto web = PeerServer::Start(ns_->internet(), kWebPort);
    ASSERT_TRUE(web.has_value()) << web.error().Text();
    web_ = std::move(*web);
    auto v2ray = StartVlessServer(ns_->internet(), kInternet4, dir_,
                                  {{"log", {{"loglevel", "warning"}}}, {"outbounds", Value::array({{{"protocol", "freedom"}}})}});
    ASSERT_TRUE(v2ray.has_value()) << v2ray.error().Text();
    v2ray_ = std::move(*v2ray);
    ASSERT_TRUE(ns_->SetHosts(ns_->client(), Sprintf("127.0.0.1 localhost\n%s %s\n", kInternet4, kServerName)));
    resolv_conf_ = ReadText(ResolvConf());
    ASSERT_NE(resolv_conf_, "");
    StartService();
    baseline_ = NetworkState();
  }

  void TearDown() override {
    service_.reset();
    v2ray_.reset();
    web_.reset();
    ns_.reset();
    std::filesystem::remove_all(dir_);
  }

  // What programs in the client namespace read as /etc/resolv.conf.
  std::filesystem::path ResolvConf() const { return ns_->EtcFile(ns_->client(), "resolv.conf"); }
  std::filesystem::path DataDir() const { return dir_ / "ORLIX.net"; }

  void StartService() {
    pipe_ = Sprintf(R"(\\.\pipe\orlix-service-netns-%d-%d)", ::getpid(), ++services_);
    auto service = netns::StartService(ns_->client(), dir_, dir_, pipe_);
    ASSERT_TRUE(service.has_value()) << service.error().Text();
    service_ = std::move(*service);
  }

  // The service's log (in debug mode on its standard error) since its last start.
  std::string ServiceOutput() const { return ReadText(dir_ / "service.out"); }

  static ipc::ConnectParams Params(const std::string& mode, bool kill_switch, const std::string& server = kServerName) {
    ipc::ConnectParams p;
    p.outbounds = {VlessOutbound(server)};
    p.server = "netns";
    p.mode = mode;
    p.kill_switch = kill_switch;
    p.split.mode = "off";
    return p;
  }

  ipc::Status Connect(const ipc::ConnectParams& p) {
    ipc::Client c(pipe_);
    ipc::Status st;
    auto r = c.Call("connect", p, st);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
    EXPECT_EQ(st.state, "on") << st.error << "\n" << ServiceOutput();
    return st;
  }

  ipc::Status Call(const std::string& method) {
    ipc::Client c(pipe_);
    ipc::Status st;
    auto r = c.CallNoParams(method, st);
    EXPECT_TRUE(r.has_value()) << method << ": " << (r ? "" : r.error().Text());
    return st;
  }

  // Links, addresses, routes and the nftables ruleset of the client namespace.
  // Links in brief: the long form names the veth peers' namespace, and
  // looking that up fails now and then while another test's namespace goes away.
  std::string NetworkState() {
    std::string s;
    for (auto argv : std::vector<std::vector<std::string>>{{"ip", "-br", "link"},
                                                           {"ip", "-o", "addr"},
                                                           {"ip", "-4", "route", "show", "table", "all"},
                                                           {"ip", "-6", "route", "show", "table", "all"},
                                                           {"nft", "list", "ruleset"}})
      s += ns_->Run(ns_->client(), argv).output;
    return s;
  }

  // The first address the system's resolver gives a program in the client
  // namespace for `name`, or empty.
  std::string Lookup(const std::string& name) {
    auto r = ns_->Run("", {"ip", "netns", "exec", ns_->client(), "getent", "ahostsv4", name});
    return r.exit_code == 0 ? r.output.substr(0, r.output.find(' ')) : "";
  }

  std::unique_ptr<Namespaces> ns_;
  std::filesystem::path dir_;
  std::unique_ptr<PeerServer> web_;
  std::unique_ptr<Process> v2ray_;
  std::unique_ptr<Process> service_;
  std::string pipe_;
  int services_ = 0;
  std::string resolv_conf_;
  std::string baseline_;
};

TEST_F(ServiceNetns, StopSignalsTearTheTunnelDownAndEndTheProgramCleanly) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sigabbrev_np(sig));
    if (!service_) StartService();
    Connect(Params("tun", true));
    ASSERT_NE(NetworkState(), baseline_);
    ASSERT_NE(ReadText(ResolvConf()), resolv_conf_);
    service_->Signal(sig);
    EXPECT_EQ(service_->WaitFor(kStopTime), 0) << ServiceOutput();
    service_.reset();
    std::string out = ServiceOutput();
    EXPECT_NE(out.find(Sprintf(" SIG%s: stopping\n", sigabbrev_np(sig))), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with(" stopped\n")) << out;
    // Torn down before the end, not left to the kernel's clean-up of a dead
    // process: nothing to wait for.
    EXPECT_EQ(NetworkState(), baseline_);
    EXPECT_EQ(ReadText(ResolvConf()), resolv_conf_);
    EXPECT_FALSE(std::filesystem::exists(DataDir() / "resolv-conf-original"));
  }
}

TEST_F(ServiceNetns, ASecondSignalEndsAStopThatHangs) {
  // A connect whose server name the system's resolver takes long to look up
  // holds the tunnel, so the stop waits for it. (A program in the namespace
  // sees the file it started with.)
  service_.reset();
  ASSERT_TRUE(ns_->WriteEtcFile(ns_->client(), "resolv.conf", "nameserver 10.77.0.99\noptions timeout:30 attempts:1\n"));
  StartService();
  auto connect = std::async(std::launch::async, [&] {
    ipc::Client c(pipe_);
    ipc::Status st;
    return c.Call("connect", Params("tun", true, "slow.test"), st).has_value();
  });
  auto wait_for_line = [&](const std::string& line) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (ServiceOutput().find(line) == std::string::npos && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ServiceOutput().find(line) != std::string::npos;
  };
  ASSERT_TRUE(wait_for_line("state -> connecting")) << ServiceOutput();
  service_->Signal(SIGTERM);
  ASSERT_TRUE(wait_for_line("SIGTERM: stopping")) << ServiceOutput();
  service_->Signal(SIGTERM);
  EXPECT_EQ(service_->WaitFor(kStopTime), 128 + SIGTERM) << ServiceOutput();
  EXPECT_NE(ServiceOutput().find("SIGTERM during the stop: ending at once"), std::string::npos) << ServiceOutput();
  EXPECT_FALSE(connect.get());  // the caller sees the service gone
}

TEST_F(ServiceNetns, DnsGoesThroughTheTunnelAndTheResolverSettingsComeBack) {
  // The home router answers on the local network, which a route more
  // specific than the tunnel's reaches; the tunnel's resolver asks public
  // servers through the server. Each gives its own answer.
  constexpr const char* kName = "site.test";
  constexpr const char* kRouterAnswer = "10.66.0.1";
  constexpr const char* kPublicAnswer = "10.66.0.2";
  for (const char* public_ip : {"1.1.1.1", "8.8.8.8"}) {
    auto r = ns_->Run(ns_->internet(), {"ip", "addr", "add", Sprintf("%s/32", public_ip), "dev", "lo"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
  auto router = DnsAnswerer::Start(ns_->internet(), {kInternet4}, {{kName, kRouterAnswer}});
  ASSERT_TRUE(router.has_value()) << router.error().Text();
  auto public_dns = DnsAnswerer::Start(ns_->internet(), {"1.1.1.1", "8.8.8.8"}, {{kName, kPublicAnswer}});
  ASSERT_TRUE(public_dns.has_value()) << public_dns.error().Text();
  ASSERT_EQ(Lookup(kName), kRouterAnswer);
  for (bool kill_switch : {false, true}) {
    SCOPED_TRACE(kill_switch ? "kill switch on" : "kill switch off");
    Connect(Params("tun", kill_switch));
    std::string during = ReadText(ResolvConf());
    EXPECT_EQ(during.substr(during.find('\n') + 1), "nameserver 10.211.73.2\n") << during;
    EXPECT_EQ(Lookup(kName), kPublicAnswer) << ServiceOutput();
    EXPECT_EQ(Call("disconnect").state, "off");
    EXPECT_EQ(ReadText(ResolvConf()), resolv_conf_);
    EXPECT_EQ(Lookup(kName), kRouterAnswer);
  }
  // Proxy mode leaves the system's settings alone.
  Connect(Params("proxy", false));
  EXPECT_EQ(ReadText(ResolvConf()), resolv_conf_);
}

TEST_F(ServiceNetns, AKilledServiceGivesTheResolverSettingsBackAtItsNextStart) {
  Connect(Params("tun", true));
  service_->Signal(SIGKILL);
  service_->Wait();
  service_.reset();
  // The saved original is what tells the next start to put it back.
  EXPECT_NE(ReadText(ResolvConf()), resolv_conf_);
  EXPECT_EQ(ReadText(DataDir() / "resolv-conf-original"), resolv_conf_);
  StartService();
  EXPECT_EQ(ReadText(ResolvConf()), resolv_conf_);
  EXPECT_FALSE(std::filesystem::exists(DataDir() / "resolv-conf-original"));
}

TEST_F(ServiceNetns, SplitTunnellingRecognisesTheRealProgram) {
  // curl is /usr/bin/curl here; the app writes its list as Windows names.
  struct Case {
    const char* mode;
    const char* split;
    std::vector<std::string> apps;
    bool through_server;
  } cases[] = {
      // The web server's address is public, so only the split rules decide
      // whether curl reaches it through the server (which then connects
      // from the internet namespace itself) or from the client's address.
      {"tun", "only", {"curl"}, true},
      {"tun", "only", {"C:\\Tools\\CURL.EXE"}, true},
      {"tun", "only", {"wget"}, false},
      {"tun", "bypass", {"curl.exe"}, false},
      {"tun", "bypass", {"wget", "/usr/bin/CURL"}, false},
      {"tun", "bypass", {"wget"}, true},
      {"proxy", "only", {"curl"}, true},
      {"proxy", "only", {"wget"}, false},
      {"proxy", "bypass", {"curl"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Sprintf("%s mode, %s %v", c.mode, c.split, c.apps));
    auto p = Params(c.mode, true);
    p.split.mode = c.split;
    p.split.apps = c.apps;
    Connect(p);
    std::vector<std::string> proxy;
    if (std::string(c.mode) == "proxy") proxy = {"-x", "http://127.0.0.1:10809"};
    uint64_t before = Call("status").rx;
    // The web server names the peer it saw.
    EXPECT_EQ(Curl(*ns_, ns_->client(), proxy, Sprintf("http://[%s]:%d/", kRemote6, kWebPort)),
              c.through_server ? kRemote6 : kClient6)
        << ServiceOutput();
    EXPECT_EQ(Call("status").rx > before, c.through_server);
  }
}

}  // namespace
}  // namespace orlix::netns
