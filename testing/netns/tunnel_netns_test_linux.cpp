// The service program between a client and an internet namespace: proxy and
// TUN mode through a real v2ray server, the kill switch seen from outside,
// reconnects on a new default route, and nothing left behind afterwards.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "common/format.h"
#include "common/fs.h"
#include "common/json.h"
#include "service/ipc/client.h"
#include "service/ipc/records.h"
#include "testing/netns/netns.h"
#include "testing/netns/peer_server.h"

namespace orlix::netns {
namespace {

using json::Value;
using Clock = std::chrono::steady_clock;

constexpr const char* kId = "b831381d-6324-4d53-ad4f-8cda48b30811";
constexpr uint16_t kVlessPort = 20443;
constexpr uint16_t kWebPort = 8080;
constexpr uint32_t kServiceMark = 0x4f524c58;  // the engine's bound-socket mark
constexpr const char* kWebName4 = "web4.test";
constexpr const char* kWebName6 = "web6.test";
constexpr const char* kServerName = "vless.test";
constexpr const char* kTunResolver = "10.211.73.2";

std::filesystem::path MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orlix-netns-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

std::string ReadText(const std::filesystem::path& p) { return fs::ReadFile(p, 1 << 22).value_or(""); }

// A socket opened inside namespace `ns`; it stays there in any thread.
int SocketIn(const std::string& ns, int type) {
  return std::async(std::launch::async, [&] {
           if (!EnterNamespace(ns)) return -1;
           return ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
         }).get();
}

sockaddr_in At(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

uint16_t LocalPort(int s) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

class TunnelNetns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pipe_dir_ = new std::filesystem::path(MakeTempDir());
    ::setenv("ORLIX_PIPE_DIR", pipe_dir_->c_str(), 1);
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*pipe_dir_);
    delete pipe_dir_;
  }

  void SetUp() override {
    auto ns = Namespaces::Create();
    ASSERT_TRUE(ns.has_value()) << ns.error().Text();
    ns_ = std::move(*ns);
    dir_ = MakeTempDir();
    auto web = PeerServer::Start(ns_->internet(), kWebPort);
    ASSERT_TRUE(web.has_value()) << web.error().Text();
    web_ = std::move(*web);

    Value inbound = {{"listen", "::"}, {"port", kVlessPort}, {"protocol", "vless"},
                     {"settings", {{"clients", Value::array({{{"id", kId}}})}, {"decryption", "none"}}}};
    // The client routes private addresses around the server, so the web
    // server is reached by names that only the server resolves.
    Value config = {{"log", {{"loglevel", "warning"}, {"access", (dir_ / "v2ray-access.log").string()}}},
                    {"dns", {{"hosts", {{kWebName4, kRemote4}, {kWebName6, kRemote6}}}}},
                    {"inbounds", Value::array({inbound})},
                    {"outbounds", Value::array({{{"protocol", "freedom"}, {"settings", {{"domainStrategy", "UseIP"}}}}})}};
    ASSERT_TRUE(fs::WriteFileAtomic(dir_ / "v2ray.json", json::Dump(config)).has_value());
    v2ray_ = std::make_unique<Process>(ns_->internet(),
                                       std::vector<std::string>{"v2ray", "-config", (dir_ / "v2ray.json").string()},
                                       std::map<std::string, std::string>{}, dir_ / "v2ray.out");
    ASSERT_TRUE(WaitForListener(ns_->internet(), kInternet4, kVlessPort)) << ReadText(dir_ / "v2ray.out");
    // The service finds its server by a name only the client's hosts file
    // knows, which the engine then answers DNS queries for.
    ASSERT_TRUE(ns_->SetHosts(ns_->client(), Sprintf("127.0.0.1 localhost\n%s %s\n", kInternet4, kServerName)));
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

  void StartService() {
    pipe_ = Sprintf(R"(\\.\pipe\orlix-netns-%d-%d)", ::getpid(), ++services_);
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "OrlixService";
    service_ = std::make_unique<Process>(
        ns_->client(), std::vector<std::string>{exe.string(), "debug"},
        std::map<std::string, std::string>{{"ProgramData", dir_.string()}, {"ORLIX_PIPE_DIR", pipe_dir_->string()},
                                           {"ORLIX_PIPE_NAME", pipe_}},
        dir_ / "service.out");
    ipc::Client c(pipe_);
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!c.Call("hello")) {
      ASSERT_LT(Clock::now(), deadline) << "service did not start: " << ReadText(dir_ / "service.out");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  ipc::Status Connect(const std::string& mode, bool kill_switch) {
    ipc::ConnectParams p;
    p.outbounds = {Value{{"protocol", "vless"},
                         {"settings",
                          {{"vnext", Value::array({{{"address", kServerName},
                                                    {"port", kVlessPort},
                                                    {"users", Value::array({{{"id", kId}, {"encryption", "none"}}})}}})}}}}};
    p.server = "netns";
    p.mode = mode;
    p.kill_switch = kill_switch;
    p.split.mode = "off";
    ipc::Client c(pipe_);
    ipc::Status st;
    auto r = c.Call("connect", p, st);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
    return st;
  }

  std::string Call(const std::string& method) {
    ipc::Client c(pipe_);
    ipc::Status st;
    auto r = c.CallNoParams(method, st);
    EXPECT_TRUE(r.has_value()) << method << ": " << (r ? "" : r.error().Text());
    return st.state;
  }

  bool ConnectTun(bool kill_switch) {
    auto st = Connect("tun", kill_switch);
    EXPECT_EQ(st.state, "on") << st.error << "\n" << ServiceLog();
    return st.state == "on";
  }

  // What curl in the client namespace got back: the peer address the web
  // server saw, or empty.
  std::string Curl(const std::vector<std::string>& extra, const std::string& url) {
    std::vector<std::string> argv = {"curl", "-s", "--max-time", "5"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url);
    auto r = ns_->Run(ns_->client(), argv);
    return r.exit_code == 0 ? r.output : "";
  }
  static std::string Web4() { return Sprintf("http://%s:%d/", kWebName4, kWebPort); }
  static std::string Web6() { return Sprintf("http://%s:%d/", kWebName6, kWebPort); }
  // Through the TUN device curl itself connects to the address; the engine
  // learns the name from the request.
  static std::vector<std::string> Resolved() {
    return {"--resolve", Sprintf("%s:%d:%s", kWebName4, kWebPort, kRemote4), "--resolve",
            Sprintf("%s:%d:[%s]", kWebName6, kWebPort, kRemote6)};
  }

  // Links, addresses, routes of both families and nftables tables of the
  // client namespace.
  std::string NetworkState() {
    std::string s;
    for (auto argv : std::vector<std::vector<std::string>>{{"ip", "-o", "link"},
                                                           {"ip", "-o", "addr"},
                                                           {"ip", "-4", "route", "show", "table", "all"},
                                                           {"ip", "-6", "route", "show", "table", "all"},
                                                           {"nft", "list", "tables"}})
      s += ns_->Run(ns_->client(), argv).output;
    return s;
  }

  // The IPv4 address in the answer to an A query for `name` sent from the
  // client namespace to `resolver`, or empty.
  std::string QueryA(const std::string& name, const char* resolver) {
    std::string q("\x4f\x58\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
    for (size_t start = 0, dot; start < name.size(); start = dot + 1) {
      dot = std::min(name.find('.', start), name.size());
      q += static_cast<char>(dot - start) + name.substr(start, dot - start);
    }
    q += std::string("\x00\x00\x01\x00\x01", 5);
    Fd s(SocketIn(ns_->client(), SOCK_DGRAM));
    auto at = At(resolver, 53);
    ::sendto(s.get(), q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&at), sizeof at);
    pollfd p{s.get(), POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return "";
    unsigned char reply[512];
    ssize_t n = ::recv(s.get(), reply, sizeof reply, 0);
    // One answer whose data, an address, ends the message.
    if (n < static_cast<ssize_t>(q.size()) + 16 || reply[0] != 0x4f || (reply[3] & 0x0f) != 0 || reply[7] == 0) return "";
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, reply + n - 4, text, sizeof text);
    return text;
  }

  std::string ServiceLog() const {
    return ReadText(dir_ / "service.out") + ReadText(dir_ / "ORLIX.net" / "logs" / "service.log") +
           ReadText(dir_ / "ORLIX.net" / "logs" / "engine.log");
  }

  // Whether the client's traffic outside the tunnel reaches the internet
  // namespace: a datagram (or connection) from a socket bound to eth0 is sent
  // first, then the same from a socket carrying the service's mark, which
  // always passes; the unmarked one escaped when it arrived before.
  bool Escapes(int type, uint16_t port) {
    Fd receiver(SocketIn(ns_->internet(), type));
    int yes = 1;
    ::setsockopt(receiver.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    auto at = At(kInternet4, port);
    EXPECT_EQ(::bind(receiver.get(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);
    if (type == SOCK_STREAM) ::listen(receiver.get(), 8);
    Fd plain(SocketIn(ns_->client(), type)), marked(SocketIn(ns_->client(), type));
    for (int s : {plain.get(), marked.get()}) {
      EXPECT_EQ(::setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, "eth0", 5), 0) << std::strerror(errno);
      if (s == marked.get()) {
        EXPECT_EQ(::setsockopt(s, SOL_SOCKET, SO_MARK, &kServiceMark, sizeof kServiceMark), 0);
      }
      if (type == SOCK_STREAM) {
        ::fcntl(s, F_SETFL, O_NONBLOCK);
        ::connect(s, reinterpret_cast<sockaddr*>(&at), sizeof at);
      } else {
        ::sendto(s, "query", 5, 0, reinterpret_cast<sockaddr*>(&at), sizeof at);
      }
    }
    uint16_t plain_port = LocalPort(plain.get()), marked_port = LocalPort(marked.get());
    auto deadline = Clock::now() + std::chrono::seconds(5);
    bool escaped = false;
    while (Clock::now() < deadline) {
      pollfd p{receiver.get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      char buf[64];
      if (type == SOCK_STREAM) {
        Fd conn(::accept(receiver.get(), reinterpret_cast<sockaddr*>(&from), &len));
      } else {
        ::recvfrom(receiver.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      }
      if (ntohs(from.sin_port) == plain_port) escaped = true;
      if (ntohs(from.sin_port) == marked_port) return escaped;
    }
    ADD_FAILURE() << "the marked socket's traffic did not arrive either";
    return escaped;
  }

  static std::filesystem::path* pipe_dir_;
  static int services_;
  std::unique_ptr<Namespaces> ns_;
  std::filesystem::path dir_;
  std::unique_ptr<PeerServer> web_;
  std::unique_ptr<Process> v2ray_;
  std::unique_ptr<Process> service_;
  std::string pipe_;
  std::string baseline_;
};

std::filesystem::path* TunnelNetns::pipe_dir_ = nullptr;
int TunnelNetns::services_ = 0;

TEST_F(TunnelNetns, ProxyModeCarriesCurlThroughTheServer) {
  EXPECT_EQ(Curl(Resolved(), Web4()), kClient4) << "without the service the web server sees the client";
  auto st = Connect("proxy", false);
  ASSERT_EQ(st.state, "on") << st.error;
  EXPECT_EQ(Curl({"-x", "http://127.0.0.1:10809"}, Web4()), kRemote4);
  EXPECT_EQ(Curl({"--socks5-hostname", "127.0.0.1:10808"}, Web4()), kRemote4);
  EXPECT_EQ(Call("disconnect"), "off");
  EXPECT_EQ(NetworkState(), baseline_);
}

TEST_F(TunnelNetns, TunModeCarriesTrafficOfBothFamilies) {
  ASSERT_TRUE(ConnectTun(true));
  // A public address goes through the server; a private one goes direct,
  // from the engine's own socket, as the kill switch lets nothing else out.
  EXPECT_EQ(Curl(Resolved(), Web6()), kRemote6) << ServiceLog();
  EXPECT_EQ(Curl(Resolved(), Web4()), kClient4) << ServiceLog();
  // The tunnel's resolver is the engine, which knows the server's name.
  EXPECT_EQ(QueryA(kServerName, kTunResolver), kInternet4) << ServiceLog();
  EXPECT_EQ(Call("disconnect"), "off");
  EXPECT_EQ(Curl(Resolved(), Web6()), kClient6);
}

TEST_F(TunnelNetns, KillSwitchStopsTrafficOutsideTheTunnel) {
  struct Case {
    bool kill_switch;
    int type;
    uint16_t port;
    bool escapes;
  };
  // Plain traffic passes only without the kill switch; DNS to a resolver
  // other than the tunnel's never does.
  const Case cases[] = {
      {true, SOCK_STREAM, 9000, false},
      {true, SOCK_DGRAM, 53, false},
      {false, SOCK_DGRAM, 53, false},
      {false, SOCK_STREAM, 53, false},
      {false, SOCK_STREAM, 9000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Sprintf("kill switch %t, %s port %d", c.kill_switch, c.type == SOCK_STREAM ? "tcp" : "udp", c.port));
    ASSERT_TRUE(ConnectTun(c.kill_switch));
    EXPECT_EQ(Escapes(c.type, c.port), c.escapes);
    EXPECT_EQ(Call("disconnect"), "off");
  }
}

TEST_F(TunnelNetns, NewDefaultRouteReconnectsButOneOnTheTunnelDoesNot) {
  ASSERT_TRUE(ConnectTun(false));
  auto route = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"ip", "route", "add"});
    auto r = ns_->Run(ns_->client(), args);
    ASSERT_EQ(r.exit_code, 0) << r.output;
  };
  route({"default", "dev", "ORLIX", "metric", "10"});
  route({"default", "via", kSecondInternet4, "dev", "eth1", "metric", "50"});
  auto log = dir_ / "ORLIX.net" / "logs" / "service.log";
  auto deadline = Clock::now() + std::chrono::seconds(10);
  std::string text;
  while ((text = ReadText(log) + ReadText(dir_ / "service.out")).find("network changed") == std::string::npos &&
         Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(text.find("network changed eth0 -> eth1, reconnecting"), std::string::npos) << text;
  EXPECT_EQ(text.find("-> ORLIX"), std::string::npos) << text;
  // The server now sees the engine come from the second link.
  deadline = Clock::now() + std::chrono::seconds(10);
  while (ReadText(dir_ / "v2ray-access.log").find(std::string(kSecondClient4) + ":") == std::string::npos &&
         Clock::now() < deadline) {
    Curl(Resolved(), Web6());
  }
  EXPECT_NE(ReadText(dir_ / "v2ray-access.log").find(std::string(kSecondClient4) + ":"), std::string::npos);
}

TEST_F(TunnelNetns, NothingIsLeftAfterDisconnectCrashOrStop) {
  struct Case {
    const char* what;
    int signal;  // 0: "disconnect" over the pipe
  };
  for (auto c : {Case{"disconnect", 0}, Case{"kill -9", SIGKILL}, Case{"terminated", SIGTERM}}) {
    SCOPED_TRACE(c.what);
    if (!service_) StartService();
    ASSERT_TRUE(ConnectTun(true));
    ASSERT_NE(NetworkState(), baseline_);
    if (c.signal == 0) {
      EXPECT_EQ(Call("disconnect"), "off");
    } else {
      service_->Signal(c.signal);
      service_->Wait();
      service_.reset();
    }
    // The kernel drops a dead process's TUN device and table as its
    // descriptors close, which takes a moment after the exit.
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (NetworkState() != baseline_ && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(NetworkState(), baseline_);
    auto sockets = ns_->Run(ns_->client(), {"ss", "-Htan", "state", "established"}).output;
    EXPECT_EQ(sockets.find(Sprintf(":%d", kVlessPort)), std::string::npos) << sockets;
    EXPECT_EQ(Curl(Resolved(), Web4()), kClient4);
  }
}

}  // namespace
}  // namespace orlix::netns
