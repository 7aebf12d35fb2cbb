// The kill switch against the real kernel, in a network namespace of the
// test's own: a veth pair plays the physical network, a TUN device the
// tunnel. Sending UDP is enough to see a verdict: a dropped locally made
// packet fails the send with EPERM. TCP is refused with a reset.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "service/nft/firewall.h"

namespace orlix::nft {
namespace {

constexpr uint32_t kMark = 0x4f524c58;

bool InOwnNamespace() {
  static const bool ok = [] {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    return std::system("ip link set lo up && ip link add v0 type veth peer name v1 && ip link set v0 up && "
                       "ip link set v1 up && ip addr add 192.0.2.1/24 dev v0 && "
                       "ip tuntap add dev ORLIX mode tun && ip link set ORLIX up && "
                       "ip addr add 10.211.73.1/30 dev ORLIX && ip route add 198.18.0.0/15 dev ORLIX") == 0;
  }();
  return ok;
}

// 0 when the datagram left, else the errno of the send.
int Send(const char* ip, uint16_t port, uint32_t mark = 0) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (mark) ::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &to.sin_addr);
  int rc = ::sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 1 ? 0 : errno;
  ::close(fd);
  return rc;
}

// The error a TCP connection gets within a few seconds, or ETIMEDOUT.
int Connect(const char* ip, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &to.sin_addr);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 ? 0 : errno;
  if (rc == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    socklen_t len = sizeof rc;
    rc = ::poll(&p, 1, 5000) > 0 ? (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &rc, &len), rc) : ETIMEDOUT;
  }
  ::close(fd);
  return rc;
}

bool TableExists() { return std::system("nft list table inet orlix >/dev/null 2>&1") == 0; }

// The kernel's handle of the table, which a table made anew would not keep.
std::string TableHandle() {
  FILE* p = ::popen("nft -a list table inet orlix 2>/dev/null | head -1", "r");
  char line[256] = {};
  if (p == nullptr) return "";
  if (std::fgets(line, sizeof line, p) == nullptr) line[0] = 0;
  ::pclose(p);
  std::string text(line);
  auto at = text.find("# handle ");
  return at == std::string::npos ? "" : text.substr(at);
}

class FirewallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InOwnNamespace()) GTEST_SKIP() << "needs root for a network namespace of its own";
  }
  std::vector<net::IpAddr> dns{*net::IpAddr::Parse("10.211.73.2")};
};

TEST_F(FirewallTest, RestrictedConfinesTrafficToTheTunnel) {
  Firewall fw(kMark);
  ASSERT_TRUE(fw.EnableFirewall("ORLIX", false, dns));
  EXPECT_TRUE(TableExists());
  EXPECT_EQ(Send("192.0.2.2", 9), EPERM);         // outside the tunnel
  EXPECT_EQ(Send("192.0.2.2", 53), EPERM);        // another resolver
  EXPECT_EQ(Send("192.0.2.2", 9, kMark), 0);      // the service's own socket
  EXPECT_EQ(Send("10.211.73.2", 53), 0);          // the tunnel's resolver
  EXPECT_EQ(Send("198.18.0.1", 9), 0);            // through the TUN device
  EXPECT_EQ(Send("127.0.0.1", 9), 0);             // loopback
  EXPECT_EQ(Send("127.0.0.53", 53), 0);           // a local stub resolver
  // A refused connection fails at once rather than retrying its SYN.
  EXPECT_EQ(Connect("192.0.2.2", 443), ECONNREFUSED);

  auto again = fw.EnableFirewall("ORLIX", false, dns);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "The firewall has already been enabled");
  EXPECT_EQ(Send("192.0.2.2", 9), EPERM);  // the first set stays

  fw.DisableFirewall();
  fw.DisableFirewall();
  EXPECT_FALSE(TableExists());
  EXPECT_EQ(Send("192.0.2.2", 9), 0);
  EXPECT_EQ(Send("192.0.2.2", 53), 0);
}

TEST_F(FirewallTest, UnrestrictedStillConfinesDns) {
  Firewall fw(kMark);
  ASSERT_TRUE(fw.EnableFirewall("ORLIX", true, dns));
  EXPECT_EQ(Send("192.0.2.2", 9), 0);
  EXPECT_EQ(Send("192.0.2.2", 53), EPERM);
  EXPECT_EQ(Send("192.0.2.2", 53, kMark), 0);
  EXPECT_EQ(Send("10.211.73.2", 53), 0);
  EXPECT_EQ(Send("127.0.0.53", 53), 0);
  EXPECT_EQ(Connect("192.0.2.2", 53), ECONNREFUSED);
}

TEST_F(FirewallTest, BlockLetsOnlyTheServiceLoopbackAndTheServersThrough) {
  Firewall fw(kMark);
  const std::vector<net::IpAddr> servers{*net::IpAddr::Parse("192.0.2.3")};
  ASSERT_TRUE(fw.BlockFirewall(servers));
  EXPECT_TRUE(fw.Blocking());
  EXPECT_TRUE(TableExists());
  struct Case {
    const char* to;
    uint16_t port;
    uint32_t mark;
    int result;
  };
  const Case cases[] = {
      {"192.0.2.3", 9, 0, 0},            // a server the new tunnel will dial
      {"192.0.2.2", 9, 0, EPERM},        // anything else
      {"192.0.2.2", 53, 0, EPERM},       // DNS included
      {"10.211.73.2", 53, 0, EPERM},     // and the tunnel's resolver, without a tunnel
      {"198.18.0.1", 9, 0, EPERM},       // and the TUN device
      {"192.0.2.2", 9, kMark, 0},        // but the service's own sockets
      {"127.0.0.1", 9, 0, 0},            // and loopback
      {"127.0.0.53", 53, 0, 0},          // a local stub resolver among it
  };
  for (const auto& c : cases) EXPECT_EQ(Send(c.to, c.port, c.mark), c.result) << c.to << ":" << c.port;
  EXPECT_EQ(Connect("192.0.2.2", 443), ECONNREFUSED);
  fw.DisableFirewall();
  EXPECT_FALSE(TableExists());
  EXPECT_FALSE(fw.Blocking());
}

// A sender that tries all the time while the ruleset and the block take each
// other's place: not one datagram may leave.
TEST_F(FirewallTest, SwapsInPlaceNeverLetAPacketThrough) {
  Firewall fw(kMark);
  ASSERT_TRUE(fw.EnableFirewall("ORLIX", false, dns));
  const std::string handle = TableHandle();
  ASSERT_FALSE(handle.empty());
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0}, left{0};
  std::thread sender([&] {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    ::inet_pton(AF_INET, "192.0.2.2", &to.sin_addr);
    while (!stop) {
      ++sent;
      if (::sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 1) ++left;
    }
    ::close(fd);
  });
  const std::vector<net::IpAddr> servers{*net::IpAddr::Parse("192.0.2.3")};
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(fw.BlockFirewall(servers));
    ASSERT_TRUE(fw.EnableFirewall("ORLIX", false, dns));
  }
  stop = true;
  sender.join();
  EXPECT_GT(sent, 0);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(TableHandle(), handle) << "the table was refilled, not made again";
  EXPECT_FALSE(fw.Blocking());
}

TEST_F(FirewallTest, ARejectedRefillKeepsTheBlock) {
  Firewall fw(kMark);
  ASSERT_TRUE(fw.BlockFirewall({}));
  auto r = fw.EnableFirewall(std::string(300, 'x'), false, dns);
  if (r) GTEST_SKIP() << "this nft accepts long interface names";
  EXPECT_TRUE(r.error().Text().starts_with("nftables: ")) << r.error().Text();
  EXPECT_TRUE(fw.Blocking());
  EXPECT_EQ(Send("192.0.2.2", 9), EPERM);
  EXPECT_EQ(Send("198.18.0.1", 9), EPERM);
  ASSERT_TRUE(fw.EnableFirewall("ORLIX", false, dns));
  EXPECT_EQ(Send("198.18.0.1", 9), 0);
}

TEST_F(FirewallTest, RulesetGoesWhenTheProcessDies) {
  // The table goes with its owner in either state, also after being refilled.
  for (bool blocking : {false, true}) {
    SCOPED_TRACE(blocking ? "the transitional block" : "the ruleset");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      Firewall fw(kMark);
      bool ok = static_cast<bool>(fw.EnableFirewall("ORLIX", false, dns));
      if (blocking) ok = ok && fw.BlockFirewall({});
      (void)!::write(ready[1], ok ? "1" : "0", 1);
      ::pause();
      ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, '1');
    EXPECT_TRUE(TableExists());
    EXPECT_EQ(Send("192.0.2.2", 9), EPERM);
    EXPECT_EQ(Send("198.18.0.1", 9), blocking ? EPERM : 0);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_FALSE(TableExists());
    EXPECT_EQ(Send("192.0.2.2", 9), 0);
    ::close(ready[0]);
    ::close(ready[1]);
  }
}

TEST_F(FirewallTest, RejectedRulesetLeavesNothing) {
  Firewall fw(kMark);
  std::vector<net::IpAddr> none;
  // An interface name nft refuses makes the whole transaction fail.
  auto r = fw.EnableFirewall(std::string(300, 'x'), false, none);
  if (r) GTEST_SKIP() << "this nft accepts long interface names";
  EXPECT_TRUE(r.error().Text().starts_with("nftables: "));
  EXPECT_FALSE(fw.Enabled());
  EXPECT_FALSE(TableExists());
  EXPECT_TRUE(fw.EnableFirewall("ORLIX", false, dns));
}

}  // namespace
}  // namespace orlix::nft
