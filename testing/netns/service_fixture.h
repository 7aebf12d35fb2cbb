#pragma once
// The service program between a client and an internet namespace of a test's
// own: a real v2ray server, a web server that reports the peer it saw, the
// service started in the client namespace, and the probes that tell which
// way traffic took.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "common/format.h"
#include "common/json.h"
#include "common/posix/fd.h"
#include "service/ipc/client.h"
#include "service/ipc/records.h"
#include "testing/netns/netns.h"
#include "testing/netns/peer_server.h"
#include "testing/netns/vless_service.h"

namespace orlix::netns {

using json::Value;
using Clock = std::chrono::steady_clock;

inline constexpr uint16_t kWebPort = 8080;
inline constexpr uint32_t kServiceMark = 0x4f524c58;  // the engine's bound-socket mark
inline constexpr const char* kWebName4 = "web4.test";
inline constexpr const char* kWebName6 = "web6.test";
inline constexpr const char* kServerName = "vless.test";
inline constexpr const char* kTunResolver = "10.211.73.2";

// An address and port of either family, as the socket calls take them.
struct Endpoint {
  sockaddr_storage ss{};
  socklen_t len = 0;
  int family() const { return ss.ss_family; }
  const sockaddr* addr() const { return reinterpret_cast<const sockaddr*>(&ss); }
};

inline Endpoint At(const char* ip, uint16_t port) {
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
inline Endpoint AnyAt(int family, uint16_t port) { return At(family == AF_INET ? "0.0.0.0" : "::", port); }

inline bool IsGroup(const Endpoint& e) {
  if (e.family() == AF_INET)
    return reinterpret_cast<const sockaddr_in*>(&e.ss)->sin_addr.s_addr == htonl(INADDR_BROADCAST);
  return IN6_IS_ADDR_MULTICAST(&reinterpret_cast<const sockaddr_in6*>(&e.ss)->sin6_addr);
}

// Ports sit at the same place in both families' addresses.
inline uint16_t PortOf(const sockaddr_storage& ss) { return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port); }

inline uint16_t LocalPort(int s) {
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

inline int SocketIn(const std::string& ns, int family, int type) {
  return InNamespace(ns, [&] { return ::socket(family, type | SOCK_CLOEXEC, 0); });
}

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
  // ruleset of the client namespace. Links in brief: the long form names the
  // veth peers' namespace, and looking that up fails now and then while
  // another test's namespace goes away.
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
    posix::Fd s(SocketIn(ns_->client(), at.family(), type));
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
    posix::Fd receiver(ReceiverFor(at, probe.type));
    if (receiver.get() < 0) {
      ADD_FAILURE() << "no receiver for " << probe.to;
      return false;
    }
    posix::Fd plain(SocketIn(ns_->client(), at.family(), probe.type)), marked(SocketIn(ns_->client(), at.family(), probe.type));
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
        posix::Fd conn(::accept(receiver.get(), reinterpret_cast<sockaddr*>(&from), &len));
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
    posix::Fd receiver(SocketIn(ns_->client(), family, SOCK_DGRAM));
    EXPECT_EQ(::bind(receiver.get(), any.addr(), any.len), 0) << std::strerror(errno);
    Endpoint stray_from = LinkAddress(ns_->internet(), family, 0);
    Endpoint reply_from = LinkAddress(ns_->internet(), family, from_port);
    posix::Fd stray(SocketIn(ns_->internet(), family, SOCK_DGRAM)), reply(SocketIn(ns_->internet(), family, SOCK_DGRAM));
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

  inline static std::filesystem::path* pipe_dir_ = nullptr;
  inline static int services_ = 0;
  std::unique_ptr<Namespaces> ns_;
  std::filesystem::path dir_;
  std::unique_ptr<PeerServer> web_;
  std::unique_ptr<Process> v2ray_;
  std::unique_ptr<Process> service_;
  std::string pipe_;
  std::string baseline_;
};

}  // namespace orlix::netns
