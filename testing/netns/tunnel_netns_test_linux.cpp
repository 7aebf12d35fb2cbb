// The service program between a client and an internet namespace: proxy and
// TUN mode through a real v2ray server, the kill switch seen from outside,
// reconnects on a new default route, and nothing left behind afterwards.
#include <signal.h>

#include "testing/netns/service_fixture.h"
#include "testing/netns/stub_resolver.h"

namespace orlix::netns {
namespace {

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
