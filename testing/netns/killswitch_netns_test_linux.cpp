// The kill switch across rebuilds of the tunnel, seen from the upstream
// links: a sender in the client namespace keeps sending datagrams and
// opening TCP connections to public addresses while the tunnel is rebuilt,
// and a counter on the internet side of both links counts every TCP and UDP
// packet from the client that is not the tunnel itself. With the kill switch
// on, not one may arrive.
#include <signal.h>

#include <atomic>
#include <deque>

#include "testing/netns/service_fixture.h"

namespace orlix::netns {
namespace {

using std::chrono::milliseconds;

// Sends a datagram of each family every millisecond and opens a TCP
// connection of each family every 10 ms, to the public addresses of the
// internet namespace, keeping the last hundred connections open.
class Sender {
 public:
  explicit Sender(const std::string& ns) : thread_([this, ns] { run(ns); }) {}
  ~Sender() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run(const std::string& ns) {
    if (!EnterNamespace(ns)) return;
    const Endpoint udp[] = {At(kPublic4, 9), At(kRemote6, 9)};
    const Endpoint tcp[] = {At(kPublic4, kWebPort), At(kRemote6, kWebPort)};
    posix::Fd udp4(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    posix::Fd udp6(::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    std::deque<posix::Fd> open;
    for (int tick = 0; !stop_; ++tick) {
      ::sendto(udp4.get(), "bulk", 4, 0, udp[0].addr(), udp[0].len);
      ::sendto(udp6.get(), "bulk", 4, 0, udp[1].addr(), udp[1].len);
      if (tick % 10 == 0) {
        for (const Endpoint& to : tcp) {
          int s = ::socket(to.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
          ::connect(s, to.addr(), to.len);
          open.emplace_back(s);
        }
        while (open.size() > 100) open.pop_front();
      }
      std::this_thread::sleep_for(milliseconds(1));
    }
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class KillSwitchNetns : public TunnelNetns {
 protected:
  void SetUp() override {
    TunnelNetns::SetUp();
    if (HasFatalFailure()) return;
    // "leaks": what arrives from the client outside the tunnel's connections
    // to the server and the DHCP requests the kill switch lets out.
    // "carried": the sender's datagrams as the server delivers them.
    auto r = ns_->Run(ns_->internet(),
                      {"nft", Sprintf("add table inet watch; add counter inet watch leaks; "
                                      "add counter inet watch carried; "
                                      "add chain inet watch pre { type filter hook prerouting priority -300; }; "
                                      "add rule inet watch pre iifname { eth0, eth1 } tcp dport %d return; "
                                      "add rule inet watch pre iifname { eth0, eth1 } udp dport { 67, 547 } return; "
                                      "add rule inet watch pre iifname { eth0, eth1 } meta l4proto { tcp, udp } "
                                      "counter name leaks; "
                                      "add chain inet watch in { type filter hook input priority 0; }; "
                                      "add rule inet watch in iif lo ip daddr %s udp dport 9 counter name carried; "
                                      "add rule inet watch in iif lo ip6 daddr %s udp dport 9 counter name carried",
                                      kVlessPort, kPublic4, kRemote6)});
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }

  int Count(const char* counter) {
    std::string out = ns_->Run(ns_->internet(), {"nft", "list", "counter", "inet", "watch", counter}).output;
    size_t at = out.find("packets ");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 8);
  }

  // Waits until the sender's traffic comes through the tunnel again.
  bool Carried() {
    const int before = Count("carried");
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Count("carried") <= before + 20 && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(20));
    return Count("carried") > before + 20;
  }

  // The engine's connections to the server still waiting for an answer.
  int DialsToTheServer() {
    std::string out = ns_->Run(ns_->client(), {"ss", "-Htn", "state", "syn-sent", "dport", "=", std::to_string(kVlessPort)}).output;
    return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
  }

  void Run(const std::string& ns, const std::vector<std::string>& argv) {
    auto r = ns_->Run(ns, argv);
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }

  ipc::Status Status() {
    ipc::Client c(pipe_);
    ipc::Status st;
    auto r = c.CallNoParams("status", st);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
    return st;
  }

  // Waits for the service to come back "on" after `since`.
  ipc::Status OnAgainAfter(int64_t since) {
    auto deadline = Clock::now() + std::chrono::seconds(15);
    ipc::Status st = Status();
    while ((st.since == since || st.state != "on") && Clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(20));
      st = Status();
    }
    return st;
  }
};

int64_t NowMillis() {
  return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST_F(KillSwitchNetns, RebuildsLetNotOnePacketOutsideTheTunnel) {
  struct Case {
    const char* what;
    bool silent_first;      // the old path stops answering before the change
    bool second_server;     // "connect" to another server instead of a route change
  };
  const Case cases[] = {
      {"a new default route", false, false},
      {"a new default route after the old path went silent", true, false},
      {"connect to a second server", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(ConnectTun(true));
    auto since = Status().since;
    {
      Sender sender(ns_->client());
      ASSERT_TRUE(Carried()) << "the sender's traffic goes through the tunnel\n" << ServiceLog();
      if (c.silent_first) {
        // Relays to the server stall, and the engine's new dials to it hang.
        Run(ns_->internet(), {"nft", "add chain inet watch silence { type filter hook prerouting priority -200; }; "
                                     "add rule inet watch silence iifname eth0 drop"});
        auto deadline = Clock::now() + std::chrono::seconds(5);
        while (DialsToTheServer() < 20 && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(20));
        ASSERT_GE(DialsToTheServer(), 20);
      }
      const int64_t changed = NowMillis();
      if (c.second_server) {
        auto st = Connect("tun", true, kSecondInternet4);
        ASSERT_EQ(st.state, "on") << st.error << "\n" << ServiceLog();
      } else {
        Run(ns_->client(), {"ip", "route", "add", "default", "via", kSecondInternet4, "dev", "eth1", "metric", "50"});
        auto st = OnAgainAfter(since);
        ASSERT_EQ(st.state, "on") << st.error << "\n" << ServiceLog();
        EXPECT_NE(ServiceLog().find("network changed eth0 -> eth1, reconnecting"), std::string::npos);
        // The change is acted on 3 s after it; the rest is the rebuild.
        std::printf("[ measure  ] %s: on again %lld ms after the change\n", c.what,
                    static_cast<long long>(st.since - changed));
        RecordProperty(c.silent_first ? "reconnect_after_silence_ms" : "reconnect_ms",
                       std::to_string(st.since - changed));
      }
      EXPECT_TRUE(Carried()) << "the new tunnel carries the sender's traffic\n" << ServiceLog();
    }
    EXPECT_EQ(Count("leaks"), 0) << ServiceLog();

    EXPECT_EQ(Call("disconnect"), "off");
    if (c.silent_first) Run(ns_->internet(), {"nft", "delete chain inet watch silence"});
    if (!c.second_server) Run(ns_->client(), {"ip", "route", "del", "default", "via", kSecondInternet4, "dev", "eth1"});
    Run(ns_->internet(), {"nft", "reset counter inet watch leaks"});
  }
}

// A connect the engine refuses, in place of a confined tunnel.
ipc::ConnectParams Refused() {
  ipc::ConnectParams p;
  p.outbounds = {Value{{"protocol", "teleport"}}};
  p.server = "broken";
  p.mode = "tun";
  p.kill_switch = true;
  p.split.mode = "off";
  return p;
}

TEST_F(KillSwitchNetns, AFailedRebuildHoldsTheBlockUntilDisconnect) {
  ASSERT_TRUE(ConnectTun(true));
  {
    Sender sender(ns_->client());
    ASSERT_TRUE(Carried()) << ServiceLog();
    ipc::Client client(pipe_);
    ipc::Status st;
    ASSERT_TRUE(client.Call("connect", Refused(), st));
    EXPECT_EQ(st.state, "error");
    EXPECT_TRUE(st.error.starts_with("Не удалось переподключиться (config: ")) << st.error;
    EXPECT_NE(st.error.find("Kill Switch"), std::string::npos) << st.error;
    std::this_thread::sleep_for(milliseconds(300));  // the sender goes on against the block
  }
  EXPECT_EQ(Count("leaks"), 0) << ServiceLog();
  EXPECT_EQ(Status().state, "error");
  EXPECT_FALSE(Escapes({kInternet4, SOCK_STREAM, 9000}));
  EXPECT_FALSE(Escapes({kRemote6, SOCK_DGRAM, 9000}));
  EXPECT_NE(NetworkState(), baseline_);

  EXPECT_EQ(Call("disconnect"), "off");
  EXPECT_EQ(NetworkState(), baseline_);
  EXPECT_EQ(Curl(Resolved(), Web4()), kClient4);
}

TEST_F(KillSwitchNetns, KillDuringTheBlockLeavesNothingBehind) {
  ASSERT_TRUE(ConnectTun(true));
  ipc::Client client(pipe_);
  ipc::Status st;
  ASSERT_TRUE(client.Call("connect", Refused(), st));
  ASSERT_EQ(st.state, "error");
  ASSERT_NE(NetworkState().find("table inet orlix"), std::string::npos);
  service_->Signal(SIGKILL);
  service_->Wait();
  service_.reset();
  // The kernel drops the table with its owner's socket as the process goes.
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (NetworkState() != baseline_ && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(NetworkState(), baseline_);
  EXPECT_EQ(Curl(Resolved(), Web4()), kClient4);
  EXPECT_EQ(Curl(Resolved(), Web6()), kClient6);
}

}  // namespace
}  // namespace orlix::netns
