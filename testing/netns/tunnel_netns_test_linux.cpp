// The service program between a client and an internet namespace: proxy and
// TUN mode through a real v2ray server, the kill switch seen from outside,
// reconnects on a new default route, and nothing left behind afterwards.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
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
#include "common/json.h"
#include "service/ipc/client.h"
#include "service/ipc/records.h"
#include "testing/netns/netns.h"
#include "testing/netns/peer_server.h"
#include "testing/netns/stub_resolver.h"
#include "testing/netns/vless_service.h"

namespace orlix::netns {
namespace {

using json::Value;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kWebPort = 8080;
constexpr uint32_t kServiceMark = 0x4f524c58;  // the engine's bound-socket mark
constexpr const char* kWebName4 = "web4.test";
constexpr const char* kWebName6 = "web6.test";
constexpr const char* kServerName = "vless.test";
constexpr const char* kTunResolver = "10.211.73.2";

// An address and port of either family, as the socket calls take them.
struct Endpoint {
  sockaddr_storage ss{};
  socklen_t len = 0;
  int family() const { return ss.ss_family; }
  const sockaddr* addr() const { return reinterpret_cast<const sockaddr*>(&ss); }
};

Endpoint At(const char* ip, uint16_t port) {
  Endpoint e;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&e.ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&e.ss);
  if (::inet_pton(AF_INET, ip, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    e.len = sizeof *v4;
  } else if (::inet_pton(AF_INET6, ip, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    e.len = sizeof *v6;
  }
  return e;
}

// The wildcard address of `family` at `port`.
Endpoint AnyAt(int family, uint16_t port) { return At(family == AF_INET ? "0.0.0.0" : "::", port); }

bool IsGroup(const Endpoint& e) {
  if (e.family() == AF_INET)
    return reinterpret_cast<const sockaddr_in*>(&e.ss)->sin_addr.s_addr == htonl(INADDR_BROADCAST);
  return IN6_IS_ADDR_MULTICAST(&reinterpret_cast<const sockaddr_in6*>(&e.ss)->sin6_addr);
}

// Ports sit at the same place in both families' addresses.
uint16_t PortOf(const sockaddr_storage& ss) { return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port); }

uint16_t LocalPort(int s) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  return PortOf(a);
}

// Runs `f` on a thread inside namespace `ns`: sockets it opens stay there
// in any thread, and interface names are the namespace's.
template <class F>
int InNamespace(const std::string& ns, F f) {
  return std::async(std::launch::async, [&] { return EnterNamespace(ns) ? f() : -1; }).get();
}

int SocketIn(const std::string& ns, int family, int type) {
  return InNamespace(ns, [&] { return ::socket(family, type | SOCK_CLOEXEC, 0); });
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

    // The client routes private addresses around the server, so the web
    // server is reached by names that only the server resolves.
    Value config = {{"log", {{"loglevel", "warning"}, {"access", (dir_ / "v2ray-access.log").string()}}},
                    {"dns", {{"hosts", {{kWebName4, kRemote4}, {kWebName6, kRemote6}}}}},
                    {"outbounds", Value::array({{{"protocol", "freedom"}, {"settings", {{"domainStrategy", "UseIP"}}}}})}};
    auto v2ray = StartVlessServer(ns_->internet(), kInternet4, dir_, config);
    ASSERT_TRUE(v2ray.has_value()) << v2ray.error().Text();
    v2ray_ = std::move(*v2ray);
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
    auto service = netns::StartService(ns_->client(), dir_, *pipe_dir_, pipe_);
    ASSERT_TRUE(service.has_value()) << service.error().Text();
    service_ = std::move(*service);
  }

  ipc::Status Connect(const std::string& mode, bool kill_switch, const char* server = kServerName) {
    ipc::ConnectParams p;
    p.outbounds = {VlessOutbound(server)};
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
    return netns::Curl(*ns_, ns_->client(), extra, url);
  }
  static std::string Web4() { return Sprintf("http://%s:%d/", kWebName4, kWebPort); }
  static std::string Web6() { return Sprintf("http://%s:%d/", kWebName6, kWebPort); }
  // Through the TUN device curl itself connects to the address; the engine
  // learns the name from the request.
  static std::vector<std::string> Resolved() {
    return {"--resolve", Sprintf("%s:%d:%s", kWebName4, kWebPort, kRemote4), "--resolve",
            Sprintf("%s:%d:[%s]", kWebName6, kWebPort, kRemote6)};
  }

  // Links, addresses and routes of both families and the whole nftables
  // ruleset of the client namespace.
  std::string NetworkState() {
    std::string s;
    for (auto argv : std::vector<std::vector<std::string>>{{"ip", "-o", "link"},
                                                           {"ip", "-o", "addr"},
                                                           {"ip", "-4", "route", "show", "table", "all"},
                                                           {"ip", "-6", "route", "show", "table", "all"},
                                                           {"nft", "list", "ruleset"}})
      s += ns_->Run(ns_->client(), argv).output;
    return s;
  }

  // The IPv4 address in the answer to an A query for `name` sent from the
  // client namespace to `resolver` over UDP or TCP, the error when the query
  // could not be sent or connected, or empty when no answer came. A socket
  // with the service's mark passes the kill switch and, bound to no
  // interface, follows the routes into the TUN device.
  std::string QueryA(const std::string& name, const char* resolver, int type = SOCK_DGRAM, bool marked = false) {
    std::string q("\x4f\x58\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
    for (size_t start = 0, dot; start < name.size(); start = dot + 1) {
      dot = std::min(name.find('.', start), name.size());
      q += static_cast<char>(dot - start) + name.substr(start, dot - start);
    }
    q += std::string("\x00\x00\x01\x00\x01", 5);
    auto at = At(resolver, 53);
    Fd s(SocketIn(ns_->client(), at.family(), type));
    if (marked) ::setsockopt(s.get(), SOL_SOCKET, SO_MARK, &kServiceMark, sizeof kServiceMark);
    auto ready = [&](short events) {
      pollfd p{s.get(), events, 0};
      return ::poll(&p, 1, 5000) > 0;
    };
    char buf[1024];
    std::string reply;
    if (type == SOCK_DGRAM) {
      if (::sendto(s.get(), q.data(), q.size(), 0, at.addr(), at.len) < 0) return Sprintf("send: %s", std::strerror(errno));
      if (!ready(POLLIN)) return "";
      ssize_t n = ::recv(s.get(), buf, sizeof buf, 0);
      if (n > 0) reply.assign(buf, static_cast<size_t>(n));
    } else {
      // DNS over TCP puts the message's length before it, both ways.
      std::string framed = {static_cast<char>(q.size() >> 8), static_cast<char>(q.size() & 0xff)};
      ::fcntl(s.get(), F_SETFL, O_NONBLOCK);
      int error = 0;
      socklen_t len = sizeof error;
      if (::connect(s.get(), at.addr(), at.len) != 0 && errno != EINPROGRESS) error = errno;
      if (error == 0 && !ready(POLLOUT)) return "";
      if (error == 0) ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &error, &len);
      if (error != 0) return Sprintf("connect: %s", std::strerror(error));
      if (::send(s.get(), (framed + q).data(), framed.size() + q.size(), 0) < 0) return "";
      auto want = [&]() -> size_t {
        return reply.size() < 2 ? 2 : 2 + ((static_cast<uint8_t>(reply[0]) << 8) | static_cast<uint8_t>(reply[1]));
      };
      while (reply.size() < want() && ready(POLLIN)) {
        ssize_t n = ::recv(s.get(), buf, sizeof buf, 0);
        if (n <= 0) return "";
        reply.append(buf, static_cast<size_t>(n));
      }
      if (reply.size() < want()) return "";
      reply = reply.substr(2, want() - 2);
    }
    // One answer whose data, an address, ends the message.
    auto* r = reinterpret_cast<const unsigned char*>(reply.data());
    if (reply.size() < q.size() + 16 || r[0] != 0x4f || (r[3] & 0x0f) != 0 || r[7] == 0) return "";
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, r + reply.size() - 4, text, sizeof text);
    return text;
  }

  std::string ServiceLog() const {
    return ReadText(dir_ / "service.out") + ReadText(dir_ / "ORLIX.net" / "logs" / "service.log") +
           ReadText(dir_ / "ORLIX.net" / "logs" / "engine.log");
  }

  // Traffic a client program sends out through eth0, bypassing the routes
  // into the TUN device: bound to eth0, or when `routed` by a route more
  // specific than the TUN device's. The plain socket sends
  // from `from_port` when set, as DHCP clients do.
  struct Probe {
    const char* to;
    int type;
    uint16_t port;
    uint16_t from_port = 0;
    bool routed = false;
  };

  // A socket in the internet namespace that takes what is sent to `to`:
  // bound to it, or for a broadcast address or multicast group to its port,
  // having joined the group on eth0.
  int ReceiverFor(const Endpoint& to, int type) {
    return InNamespace(ns_->internet(), [&] {
      int s = ::socket(to.family(), type | SOCK_CLOEXEC, 0);
      int yes = 1;
      ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      Endpoint local = IsGroup(to) ? AnyAt(to.family(), PortOf(to.ss)) : to;
      bool ok = ::bind(s, local.addr(), local.len) == 0;
      if (ok && to.family() == AF_INET6 && IsGroup(to)) {
        ipv6_mreq group{reinterpret_cast<const sockaddr_in6*>(&to.ss)->sin6_addr, ::if_nametoindex("eth0")};
        ok = ::setsockopt(s, IPPROTO_IPV6, IPV6_JOIN_GROUP, &group, sizeof group) == 0;
      }
      if (ok && type == SOCK_STREAM) ok = ::listen(s, 8) == 0;
      if (!ok) {
        ::close(s);
        return -1;
      }
      return s;
    });
  }

  // Whether the probe reaches the internet namespace: a datagram (or
  // connection) from a plain socket is sent first, then the same from a
  // socket carrying the service's mark, which always passes; the plain one
  // escaped when it arrived before.
  bool Escapes(const Probe& probe) {
    auto at = At(probe.to, probe.port);
    Fd receiver(ReceiverFor(at, probe.type));
    if (receiver.get() < 0) {
      ADD_FAILURE() << "no receiver for " << probe.to;
      return false;
    }
    Fd plain(SocketIn(ns_->client(), at.family(), probe.type)), marked(SocketIn(ns_->client(), at.family(), probe.type));
    for (int s : {plain.get(), marked.get()}) {
      int yes = 1;
      if (!probe.routed) {
        EXPECT_EQ(::setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, "eth0", 5), 0) << std::strerror(errno);
      }
      ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes);
      if (s == marked.get()) {
        EXPECT_EQ(::setsockopt(s, SOL_SOCKET, SO_MARK, &kServiceMark, sizeof kServiceMark), 0);
      } else if (probe.from_port != 0) {
        auto local = AnyAt(at.family(), probe.from_port);
        EXPECT_EQ(::bind(s, local.addr(), local.len), 0) << std::strerror(errno);
      }
      if (probe.type == SOCK_STREAM) {
        ::fcntl(s, F_SETFL, O_NONBLOCK);
        ::connect(s, at.addr(), at.len);
      } else {
        ::sendto(s, "query", 5, 0, at.addr(), at.len);
      }
    }
    uint16_t plain_port = LocalPort(plain.get()), marked_port = LocalPort(marked.get());
    auto deadline = Clock::now() + std::chrono::seconds(5);
    bool escaped = false;
    while (Clock::now() < deadline) {
      pollfd p{receiver.get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      sockaddr_storage from{};
      socklen_t len = sizeof from;
      char buf[64];
      if (probe.type == SOCK_STREAM) {
        Fd conn(::accept(receiver.get(), reinterpret_cast<sockaddr*>(&from), &len));
      } else {
        ::recvfrom(receiver.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      }
      if (PortOf(from) == plain_port) escaped = true;
      if (PortOf(from) == marked_port) return escaped;
    }
    ADD_FAILURE() << "the marked socket's traffic did not arrive either";
    return escaped;
  }

  // The address of eth0 in `ns` that datagrams from outside are sent to,
  // and answered from, at `port`: its IPv4 one, or its link-local IPv6 one
  // as DHCPv6 uses.
  Endpoint LinkAddress(const std::string& ns, int family, uint16_t port) {
    if (family == AF_INET) return At(ns == ns_->client() ? kClient4 : kInternet4, port);
    Endpoint e;
    InNamespace(ns, [&] {
      ifaddrs* list = nullptr;
      if (::getifaddrs(&list) != 0) return -1;
      for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        auto* a = reinterpret_cast<sockaddr_in6*>(i->ifa_addr);
        if (a == nullptr || a->sin6_family != AF_INET6 || std::strcmp(i->ifa_name, "eth0") != 0 ||
            !IN6_IS_ADDR_LINKLOCAL(&a->sin6_addr))
          continue;
        std::memcpy(&e.ss, a, sizeof *a);
        e.len = sizeof *a;
      }
      ::freeifaddrs(list);
      return 0;
    });
    reinterpret_cast<sockaddr_in6*>(&e.ss)->sin6_port = htons(port);
    return e;
  }

  // Whether a datagram from outside reaches a client program at `to_port`:
  // one from an arbitrary port is sent first, then one from `from_port`,
  // which the kill switch always lets in as a DHCP server's reply; the first
  // got in when it arrived before.
  bool Admits(int family, uint16_t from_port, uint16_t to_port) {
    Endpoint to = LinkAddress(ns_->client(), family, to_port);
    Endpoint any = AnyAt(family, to_port);
    Fd receiver(SocketIn(ns_->client(), family, SOCK_DGRAM));
    EXPECT_EQ(::bind(receiver.get(), any.addr(), any.len), 0) << std::strerror(errno);
    Endpoint stray_from = LinkAddress(ns_->internet(), family, 0);
    Endpoint reply_from = LinkAddress(ns_->internet(), family, from_port);
    Fd stray(SocketIn(ns_->internet(), family, SOCK_DGRAM)), reply(SocketIn(ns_->internet(), family, SOCK_DGRAM));
    for (auto [s, from] : {std::pair{stray.get(), &stray_from}, std::pair{reply.get(), &reply_from}}) {
      EXPECT_EQ(::bind(s, from->addr(), from->len), 0) << std::strerror(errno);
      EXPECT_EQ(::sendto(s, "reply", 5, 0, to.addr(), to.len), 5) << std::strerror(errno);
    }
    uint16_t stray_port = LocalPort(stray.get());
    bool admitted = false;
    pollfd p{receiver.get(), POLLIN, 0};
    while (::poll(&p, 1, 5000) > 0) {
      sockaddr_storage from{};
      socklen_t len = sizeof from;
      char buf[64];
      if (::recvfrom(receiver.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len) < 0) break;
      if (PortOf(from) == stray_port) admitted = true;
      if (PortOf(from) == from_port) return admitted;
    }
    ADD_FAILURE() << "the reply from port " << from_port << " did not arrive either";
    return admitted;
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
    Probe probe;
    bool escapes;
  };
  // Plain traffic of either family passes only without the kill switch; DNS
  // to a resolver other than the tunnel's never does; DHCP requests always do.
  const Case cases[] = {
      {true, {kInternet4, SOCK_STREAM, 9000}, false},
      {true, {kInternet4, SOCK_DGRAM, 53}, false},
      {true, {kInternet4, SOCK_STREAM, 53}, false},
      {true, {kRemote6, SOCK_STREAM, 9000}, false},
      {true, {kRemote6, SOCK_DGRAM, 53}, false},
      {true, {kRemote6, SOCK_STREAM, 53}, false},
      {true, {.to = kRemote4, .type = SOCK_STREAM, .port = 9000, .routed = true}, false},
      {true, {.to = kRemote6, .type = SOCK_STREAM, .port = 9000, .routed = true}, false},
      {true, {"255.255.255.255", SOCK_DGRAM, 67, 68}, true},
      {true, {"ff02::1:2", SOCK_DGRAM, 547, 546}, true},
      {false, {kInternet4, SOCK_DGRAM, 53}, false},
      {false, {kInternet4, SOCK_STREAM, 53}, false},
      {false, {kInternet4, SOCK_STREAM, 9000}, true},
      {false, {kRemote6, SOCK_DGRAM, 53}, false},
      {false, {kRemote6, SOCK_STREAM, 53}, false},
      {false, {kRemote6, SOCK_STREAM, 9000}, true},
      {false, {.to = kRemote4, .type = SOCK_STREAM, .port = 9000, .routed = true}, true},
      {false, {.to = kRemote6, .type = SOCK_STREAM, .port = 9000, .routed = true}, true},
  };
  // From outside only DHCP replies come in past the kill switch.
  struct Inbound {
    bool kill_switch;
    int family;
    uint16_t from_port, to_port;
    bool admitted;
  };
  const Inbound inbound[] = {
      {true, AF_INET, 67, 68, false},
      {true, AF_INET6, 547, 546, false},
      {false, AF_INET, 67, 68, true},
      {false, AF_INET6, 547, 546, true},
  };
  // Routes around the TUN device to the internet namespace's own addresses,
  // as another network's routes would be.
  for (const auto& route : {std::vector<std::string>{"ip", "route", "add", Sprintf("%s/32", kRemote4), "via", kInternet4},
                            std::vector<std::string>{"ip", "-6", "route", "add", Sprintf("%s/128", kRemote6), "via",
                                                     kInternet6}}) {
    auto r = ns_->Run(ns_->client(), route);
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
  for (bool kill_switch : {true, false}) {
    ASSERT_TRUE(ConnectTun(kill_switch));
    for (const auto& c : cases) {
      if (c.kill_switch != kill_switch) continue;
      SCOPED_TRACE(Sprintf("kill switch %t, %s to %s port %d%s", c.kill_switch,
                           c.probe.type == SOCK_STREAM ? "tcp" : "udp", c.probe.to, c.probe.port,
                           c.probe.routed ? " by a route around the TUN device" : ""));
      EXPECT_EQ(Escapes(c.probe), c.escapes);
    }
    for (const auto& c : inbound) {
      if (c.kill_switch != kill_switch) continue;
      SCOPED_TRACE(Sprintf("kill switch %t, IPv%d datagram to port %d", c.kill_switch, c.family == AF_INET ? 4 : 6,
                           c.to_port));
      EXPECT_EQ(Admits(c.family, c.from_port, c.to_port), c.admitted);
    }
    EXPECT_EQ(Call("disconnect"), "off");
  }
}

TEST_F(TunnelNetns, NeighbourDiscoveryKeepsTheLinkUsableUnderTheKillSwitch) {
  // With its server at an IPv6 address the engine's every new connection
  // needs the server's link-layer address, found afresh once both sides
  // forgot it.
  auto st = Connect("tun", true, kInternet6);
  ASSERT_EQ(st.state, "on") << st.error << "\n" << ServiceLog();
  ASSERT_EQ(Curl(Resolved(), Web6()), kRemote6) << ServiceLog();
  for (const auto& ns : {ns_->client(), ns_->internet()}) {
    auto r = ns_->Run(ns, {"ip", "-6", "neigh", "flush", "all"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
  EXPECT_EQ(Curl(Resolved(), Web6()), kRemote6) << ServiceLog();
  EXPECT_NE(ReadText(dir_ / "v2ray-access.log").find(Sprintf("[%s]:", kClient6)), std::string::npos)
      << ReadText(dir_ / "v2ray-access.log");
}

TEST_F(TunnelNetns, DnsToAnotherResolverIsAnsweredByTheEngineOrStopped) {
  // The internet namespace poses as a public resolver of each family and
  // counts every packet that arrives for one, from the client or from the
  // server on the engine's behalf.
  constexpr const char* kOther4 = "9.9.9.9";
  constexpr const char* kOther6 = "2620:fe::fe";
  constexpr const char* kStub = "127.0.0.53";
  for (const auto& step : std::vector<std::vector<std::string>>{
           {"ip", "addr", "add", Sprintf("%s/32", kOther4), "dev", "lo"},
           {"ip", "-6", "addr", "add", Sprintf("%s/128", kOther6), "dev", "lo"},
           {"nft", Sprintf("add table inet poser; add counter inet poser arrivals; "
                           "add chain inet poser in { type filter hook input priority 0; }; "
                           "add rule inet poser in ip daddr %s counter name arrivals; "
                           "add rule inet poser in ip6 daddr %s counter name arrivals",
                           kOther4, kOther6)}}) {
    auto r = ns_->Run(ns_->internet(), step);
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
  auto arrivals = [&] {
    std::string out = ns_->Run(ns_->internet(), {"nft", "list", "counter", "inet", "poser", "arrivals"}).output;
    size_t at = out.find("packets ");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 8);
  };
  // Without the tunnel a query does arrive, so the count would see a leak.
  EXPECT_EQ(QueryA(kServerName, kOther4, SOCK_STREAM), Sprintf("connect: %s", std::strerror(ECONNREFUSED)));
  const int before = arrivals();
  ASSERT_GT(before, 0);

  struct Case {
    const char* resolver;
    int type;
    bool marked;
    std::string answer;
  };
  // Any program's query is stopped before it enters the TUN device; one that
  // does enter it (here by the service's mark) the engine answers itself. A
  // local stub resolver still serves programs, asking the tunnel's resolver.
  const std::string dropped = Sprintf("send: %s", std::strerror(EPERM));
  const std::string refused = Sprintf("connect: %s", std::strerror(ECONNREFUSED));
  const Case cases[] = {
      {kOther4, SOCK_DGRAM, false, dropped},     {kOther4, SOCK_STREAM, false, refused},
      {kOther6, SOCK_DGRAM, false, dropped},     {kOther6, SOCK_STREAM, false, refused},
      {kOther4, SOCK_DGRAM, true, kInternet4},   {kOther4, SOCK_STREAM, true, kInternet4},
      {kOther6, SOCK_DGRAM, true, kInternet4},   {kOther6, SOCK_STREAM, true, kInternet4},
      {kStub, SOCK_DGRAM, false, kInternet4},
  };
  auto stub = StubResolver::Start(ns_->client(), kStub, kTunResolver);
  ASSERT_TRUE(stub.has_value()) << stub.error().Text();
  for (bool kill_switch : {false, true}) {
    ASSERT_TRUE(ConnectTun(kill_switch));
    for (const auto& c : cases) {
      SCOPED_TRACE(Sprintf("kill switch %t, %s to %s, marked %t", kill_switch,
                           c.type == SOCK_STREAM ? "tcp" : "udp", c.resolver, c.marked));
      EXPECT_EQ(QueryA(kServerName, c.resolver, c.type, c.marked), c.answer) << ServiceLog();
    }
    EXPECT_EQ(Call("disconnect"), "off");
  }
  EXPECT_EQ(arrivals(), before);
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
    // Both families' share of the tunnel is there to be removed.
    std::string connected = NetworkState();
    for (const char* part : {"fd73:7e5f:4e58::1/126", "::/1 dev ORLIX", "8000::/1 dev ORLIX", "0.0.0.0/1 dev ORLIX",
                             "table inet orlix"})
      ASSERT_NE(connected.find(part), std::string::npos) << part << " in\n" << connected;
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
    EXPECT_EQ(Curl(Resolved(), Web6()), kClient6);
  }
}

}  // namespace
}  // namespace orlix::netns
