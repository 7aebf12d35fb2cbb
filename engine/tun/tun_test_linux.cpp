// The TUN inbound against the kernel's TUN device. The test process moves
// into a network namespace of its own; a second one, joined by a veth pair,
// plays the internet with TCP and UDP echo servers on both address families.
// The engine's direct outbound is bound to the veth side, as the product binds
// it to the physical interface, while the test's own sockets are routed into
// the TUN device.

#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <future>
#include <mutex>
#include <span>
#include <thread>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "common/format.h"
#include "common/testing/fake_clock.h"
#include "engine/config/config.h"
#include "engine/core/asio.h"
#include "engine/dns/message.h"
#include "engine/inbound/echo_packets_testing.h"
#include "engine/inbound/quic_testing.h"
#include "engine/instance.h"
#include "engine/tun/tun_inbound.h"

namespace orlix::engine::tun {
namespace {

using namespace std::chrono_literals;

const auto kServer4 = asio::ip::make_address("192.0.2.2");
const auto kServer6 = asio::ip::make_address("fd00:2::2");
const auto kEngineSide4 = asio::ip::make_address("192.0.2.1");
const auto kEngineSide6 = asio::ip::make_address("fd00:2::1");
const auto kTunHost4 = asio::ip::make_address("10.211.73.1");
const auto kTunResolver = asio::ip::make_address("10.211.73.2");

// Every command is a fixed text of this file.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// The far side: its own namespace (entered by its thread), echo servers.
class Internet {
 public:
  Internet() {
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] {
      if (unshare(CLONE_NEWNET) != 0) return ready.set_value(false);
      tid_ = gettid();
      acceptor_.emplace(io_, tcp::endpoint(tcp::v6(), 0));
      udp_.emplace(io_, udp::endpoint(udp::v6(), 0));
      deaf_.emplace(io_, tcp::endpoint(tcp::v6(), 0));
      tcp_port_ = acceptor_->local_endpoint().port();
      deaf_port_ = deaf_->local_endpoint().port();
      udp_port_ = udp_->local_endpoint().port();
      asio::co_spawn(io_, accept(), asio::detached);
      asio::co_spawn(io_, echoUdp(), asio::detached);
      asio::co_spawn(io_, acceptDeaf(), asio::detached);
      ready.set_value(true);
      io_.run();
    });
    ok_ = started.get();
  }
  ~Internet() {
    io_.stop();
    thread_.join();
  }
  bool Ok() const { return ok_; }
  std::string Enter() const { return Sprintf("nsenter --net=/proc/%d/task/%d/ns/net ", getpid(), tid_); }
  pid_t Tid() const { return tid_; }
  uint16_t TcpPort() const { return tcp_port_; }
  uint16_t UdpPort() const { return udp_port_; }
  // Accepts and never reads.
  uint16_t DeafPort() const { return deaf_port_; }
  asio::ip::address LastPeer() {
    std::lock_guard lock(mu_);
    return last_peer_;
  }

 private:
  awaitable<void> accept() {
    while (true) {
      tcp::socket s = co_await acceptor_->async_accept(use_awaitable);
      {
        std::lock_guard lock(mu_);
        auto peer = s.remote_endpoint().address();
        if (peer.is_v6() && peer.to_v6().is_v4_mapped()) peer = asio::ip::make_address_v4(asio::ip::v4_mapped, peer.to_v6());
        last_peer_ = peer;
      }
      asio::co_spawn(io_, echo(std::move(s)), asio::detached);
    }
  }
  awaitable<void> acceptDeaf() {
    while (true) held_.push_back(co_await deaf_->async_accept(use_awaitable));
  }
  static awaitable<void> echo(tcp::socket s) {
    std::vector<uint8_t> buf(64 * 1024);
    boost::system::error_code ec;
    while (true) {
      size_t n = co_await s.async_read_some(asio::buffer(buf), asio::redirect_error(use_awaitable, ec));
      if (ec) break;
      co_await asio::async_write(s, asio::buffer(buf.data(), n), asio::redirect_error(use_awaitable, ec));
      if (ec) break;
    }
    s.shutdown(tcp::socket::shutdown_send, ec);
  }
  awaitable<void> echoUdp() {
    std::vector<uint8_t> buf(65536);
    while (true) {
      udp::endpoint from;
      size_t n = co_await udp_->async_receive_from(asio::buffer(buf), from, use_awaitable);
      co_await udp_->async_send_to(asio::buffer(buf.data(), n), from, use_awaitable);
    }
  }

  asio::io_context io_;
  std::optional<tcp::acceptor> acceptor_;
  std::optional<udp::socket> udp_;
  std::optional<tcp::acceptor> deaf_;
  std::vector<tcp::socket> held_;
  std::thread thread_;
  pid_t tid_ = 0;
  uint16_t tcp_port_ = 0;
  uint16_t udp_port_ = 0;
  uint16_t deaf_port_ = 0;
  bool ok_ = false;
  std::mutex mu_;
  asio::ip::address last_peer_;
};

Internet* internet = nullptr;
std::string skipped;  // why the namespaces could not be made

class Namespaces : public ::testing::Environment {
 public:
  void SetUp() override {
    // Before any thread exists, so that every later thread lives in it.
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) {
      skipped = "needs root for network namespaces";
      return;
    }
    internet = new Internet();
    ASSERT_TRUE(internet->Ok());
    std::string far = internet->Enter();
    for (const std::string& c : {
             std::string("ip link set lo up"),
             std::string("ip link add orlix-c type veth peer name orlix-s"),
             Sprintf("ip link set orlix-s netns %d", internet->Tid()),
             std::string("ip addr add 192.0.2.1/24 dev orlix-c"),
             std::string("ip -6 addr add fd00:2::1/64 dev orlix-c nodad"),
             std::string("ip link set orlix-c up"),
             far + "ip link set lo up",
             far + "ip addr add 192.0.2.2/24 dev orlix-s",
             far + "ip -6 addr add fd00:2::2/64 dev orlix-s nodad",
             far + "ip link set orlix-s up",
         })
      ASSERT_EQ(run(c), 0) << c;
  }
  void TearDown() override { delete std::exchange(internet, nullptr); }
};

const auto* namespaces = ::testing::AddGlobalTestEnvironment(new Namespaces);

// The addresses and routes the tunnel manager gives the adapter, with the
// far servers (instead of the half ranges) routed into it.
void routeIntoTun() {
  for (const char* c : {"ip addr add 10.211.73.1/30 dev ORLIX", "ip -6 addr add fd73:7e5f:4e58::1/126 dev ORLIX nodad",
                        "ip link set ORLIX up", "ip route add 192.0.2.2/32 dev ORLIX",
                        "ip -6 route add fd00:2::2/128 dev ORLIX"})
    ASSERT_EQ(run(c), 0) << c;
}

template <class Socket>
void limitWaits(Socket& s) {
  timeval tv{5, 0};  // a broken path fails the test instead of hanging it
  setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(s.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + seed);
  return v;
}

// Sends `data` while reading the echo; returns what came back. With
// `writes`, the data goes in writes of those sizes, taken in turn until it
// runs out, and each is sent at once rather than merged with the next;
// without, in one write.
std::vector<uint8_t> echoThrough(asio::io_context& io, const tcp::endpoint& to, const std::vector<uint8_t>& data,
                                 asio::ip::address* local = nullptr, std::span<const size_t> writes = {}) {
  tcp::socket s(io);
  s.connect(to);
  if (!writes.empty()) s.set_option(tcp::no_delay(true));
  limitWaits(s);
  if (local) *local = s.local_endpoint().address();
  std::thread writer([&] {
    boost::system::error_code ec;
    if (writes.empty()) {
      asio::write(s, asio::buffer(data), ec);
    } else {
      for (size_t at = 0, i = 0; at < data.size(); i = (i + 1) % writes.size()) {
        size_t n = std::min(writes[i], data.size() - at);
        asio::write(s, asio::buffer(data.data() + at, n), ec);
        at += n;
      }
    }
    s.shutdown(tcp::socket::shutdown_send, ec);
  });
  std::vector<uint8_t> back(data.size());
  boost::system::error_code ec;
  size_t n = asio::read(s, asio::buffer(back), ec);
  back.resize(n);
  writer.join();
  return back;
}

class TunInstance : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!skipped.empty()) return;
    auto config = Parse(R"({
      "inbounds": [{"tag": "tun", "protocol": "tun", "port": 0, "settings": {"name": "ORLIX", "MTU": 1500},
                    "sniffing": {"enabled": true, "destOverride": ["http", "tls", "quic"], "routeOnly": true}}],
      "outbounds": [{"tag": "direct", "protocol": "freedom", "streamSettings": {"sockopt": {"interface": "orlix-c"}}},
                    {"tag": "dns-out", "protocol": "dns"}, {"tag": "block", "protocol": "blackhole"}],
      "stats": {}, "policy": {"system": {"statsOutboundUplink": true}},
      "dns": {"servers": ["192.0.2.2"], "hosts": {"echo.test": "192.0.2.2"}},
      "routing": {"rules": [{"type": "field", "inboundTag": ["tun"], "port": "53", "outboundTag": "dns-out"},
                            {"type": "field", "domain": ["full:blocked.example"], "outboundTag": "block"}]}})");
    ASSERT_TRUE(config) << config.error().Text();
    auto created = Instance::Create(*config);
    ASSERT_TRUE(created) << created.error().Text();
    auto started = (*created)->Start();
    ASSERT_TRUE(started) << started.error().Text();
    instance = std::move(*created);
    routeIntoTun();
  }
  static void TearDownTestSuite() { instance.reset(); }
  void SetUp() override {
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    ASSERT_TRUE(instance);
  }
  static std::unique_ptr<Instance> instance;
  asio::io_context io;
};
std::unique_ptr<Instance> TunInstance::instance;

TEST_F(TunInstance, TcpRelaysBothWaysOnBothFamilies) {
  struct Case {
    asio::ip::address server, engine_side;
  };
  for (const Case& c : {Case{kServer4, kEngineSide4}, Case{kServer6, kEngineSide6}}) {
    SCOPED_TRACE(c.server.to_string());
    auto data = pattern(1 << 20, 7);
    asio::ip::address local;
    auto back = echoThrough(io, tcp::endpoint(c.server, internet->TcpPort()), data, &local);
    EXPECT_TRUE(back == data) << "got " << back.size() << " of " << data.size() << " bytes";
    // Our socket went into the TUN device; the server saw the engine.
    if (c.server.is_v4()) {
      EXPECT_EQ(local, kTunHost4);
    }
    EXPECT_EQ(internet->LastPeer(), c.engine_side);
  }
}

// With offloads the system hands whole TCP segments of up to 64 KiB to the
// device; small writes still go out as small segments of their own.
TEST_F(TunInstance, LargeAndSmallSegmentsMixedArriveIntactOnBothFamilies) {
  const std::vector<size_t> writes = {1, 1459, 1460, 1461, 65535, 2, 200000, 700, 3 * 65536 + 5, 40, 65536, 1};
  for (const auto& server : {kServer4, kServer6}) {
    SCOPED_TRACE(server.to_string());
    size_t total = 0;
    for (size_t n : writes) total += n;
    auto data = pattern(2 * total, 11);
    auto back = echoThrough(io, tcp::endpoint(server, internet->TcpPort()), data, nullptr, writes);
    EXPECT_TRUE(back == data) << "got " << back.size() << " of " << data.size() << " bytes";
  }
}

// Writes chunks of `chunk` bytes until `cap` bytes are taken or nothing
// more is taken for 300 ms; returns what was taken.
size_t writeUntilStalled(tcp::socket& s, size_t chunk, size_t cap) {
  s.non_blocking(true);
  std::vector<uint8_t> data(chunk, 0x33);
  size_t taken = 0;
  while (taken < cap) {
    boost::system::error_code ec;
    size_t n = s.write_some(asio::buffer(data), ec);
    if (ec == asio::error::would_block) {
      pollfd p{s.native_handle(), POLLOUT, 0};
      if (poll(&p, 1, 300) == 0) break;
      continue;
    }
    if (ec) throw boost::system::system_error(ec);
    taken += n;
  }
  return taken;
}

// Bytes and packets through the device so far, from this namespace's
// /proc/net/dev (sysfs shows the namespace it was mounted in): what the
// system sent into it (`sent`, towards the engine) or took from it.
std::pair<uint64_t, uint64_t> deviceCounters(bool sent) {
  std::ifstream f("/proc/net/dev");
  for (std::string line; std::getline(f, line);) {
    auto colon = line.find(':');
    if (colon == std::string::npos || line.substr(0, colon).find("ORLIX") == std::string::npos) continue;
    std::istringstream fields(line.substr(colon + 1));
    uint64_t v[10] = {};
    for (auto& x : v) fields >> x;
    return sent ? std::pair{v[8], v[9]} : std::pair{v[0], v[1]};  // transmit after eight receive columns
  }
  return {0, 0};
}
std::pair<uint64_t, uint64_t> sentIntoDevice() { return deviceCounters(true); }

TEST_F(TunInstance, TheSystemHandsOverSegmentsLargerThanTheMtu) {
  // An upload that nothing reads: what the system sends into the device is
  // the handshake and the data, no acknowledgements of data coming back.
  auto [bytes, packets] = sentIntoDevice();
  tcp::socket s(io);
  s.connect(tcp::endpoint(kServer4, internet->DeafPort()));
  writeUntilStalled(s, 256 * 1024, size_t{4} << 20);
  auto [bytes_after, packets_after] = sentIntoDevice();
  bytes = bytes_after - bytes;
  packets = packets_after - packets;
  ASSERT_GT(packets, 0u);
  EXPECT_GT(bytes / packets, 1500u) << bytes << " bytes in " << packets << " packets";
}

// The kernel takes large segments with their checksum left to it, so the
// engine hands a download over in pieces of tens of kilobytes; the echo
// arriving intact shows the system filled in the checksums.
TEST_F(TunInstance, TheEngineHandsTheSystemSegmentsLargerThanTheMtuOnBothFamilies) {
  for (const auto& server : {kServer4, kServer6}) {
    SCOPED_TRACE(server.to_string());
    auto [bytes, packets] = deviceCounters(false);
    auto data = pattern(4 << 20, 5);
    auto back = echoThrough(io, tcp::endpoint(server, internet->TcpPort()), data);
    EXPECT_TRUE(back == data) << "got " << back.size() << " of " << data.size() << " bytes";
    auto [bytes_after, packets_after] = deviceCounters(false);
    bytes = bytes_after - bytes;
    packets = packets_after - packets;
    ASSERT_GT(packets, 0u);
    // Its acknowledgements of the upload are among these packets.
    EXPECT_GT(bytes / packets, 1500u) << bytes << " bytes in " << packets << " packets";
  }
}

// Turns a device's transmit checksum offload off (and with it segmentation
// offload), so that what it sends is cut and checksummed by the system.
bool transmitChecksumsInSoftware(const char* device) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  ethtool_value value{ETHTOOL_STXCSUM, 0};
  ifreq request{};
  std::strncpy(request.ifr_name, device, IFNAMSIZ - 1);
  request.ifr_data = reinterpret_cast<char*>(&value);
  const bool ok = ioctl(s, SIOCETHTOOL, &request) == 0;
  close(s);
  return ok;
}

void writeSetting(const char* path, const char* value) {
  std::ofstream f(path);
  f << value;
  ASSERT_TRUE(f.flush()) << path;
}

// What the calling thread's stack counted of TCP segments with a wrong
// checksum (/proc/net is the process's first thread's namespace).
uint64_t tcpChecksumErrors() {
  std::ifstream f("/proc/thread-self/net/snmp");
  std::string names, values;
  while (std::getline(f, names) && std::getline(f, values)) {
    if (names.rfind("Tcp:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    for (std::string name, value; n >> name && v >> value;)
      if (name == "InCsumErrors") return std::stoull(value);
  }
  return 0;
}

// Locally the system trusts a segment whose checksum is left to it and
// never cuts it; a host that reaches the tunnel through this machine (a
// shared connection) gets the engine's large segments forwarded, which the
// system must cut to the link's MTU and checksum on the way out. Offload
// is off on that link, so a wrong checksum seed or segment size in the
// device's offload header shows as a stalled or refused transfer.
TEST_F(TunInstance, AHostForwardedThroughTheTunnelGetsSegmentsCutAndChecksummed) {
  std::promise<pid_t> started;
  std::promise<void> go;
  std::vector<std::vector<uint8_t>> back;
  uint64_t errors_before = 0, errors_after = 0;
  const auto data = pattern(4 << 20, 9);
  std::thread host([&] {
    if (unshare(CLONE_NEWNET) != 0) return started.set_value(0);
    // A handshake answer the host drops fails the connect in seconds.
    std::ofstream("/proc/sys/net/ipv4/tcp_syn_retries") << "1";
    started.set_value(gettid());
    go.get_future().wait();
    asio::io_context host_io;
    errors_before = tcpChecksumErrors();
    for (const auto& server : {kServer4, kServer6}) {
      try {
        back.push_back(echoThrough(host_io, tcp::endpoint(server, internet->TcpPort()), data));
      } catch (const std::exception& e) {
        ADD_FAILURE() << server.to_string() << ": " << e.what();
        back.emplace_back();
      }
    }
    errors_after = tcpChecksumErrors();
  });
  const pid_t tid = started.get_future().get();
  bool ready = tid != 0;
  const std::string lan = Sprintf("nsenter --net=/proc/%d/task/%d/ns/net ", getpid(), tid);
  for (const std::string& c : {
           std::string("ip link add orlix-l type veth peer name orlix-h"),
           Sprintf("ip link set orlix-h netns %d", tid),
           std::string("ip addr add 198.51.100.1/24 dev orlix-l"),
           std::string("ip -6 addr add fd00:3::1/64 dev orlix-l nodad"),
           std::string("ip link set orlix-l up"),
           lan + "ip link set lo up",
           lan + "ip addr add 198.51.100.2/24 dev orlix-h",
           lan + "ip -6 addr add fd00:3::2/64 dev orlix-h nodad",
           lan + "ip link set orlix-h up",
           lan + "ip route add default via 198.51.100.1",
           lan + "ip -6 route add default via fd00:3::1",
       })
    if (ready && run(c) != 0) ready = false, ADD_FAILURE() << c;
  if (ready) {
    ready = transmitChecksumsInSoftware("orlix-l");
    EXPECT_TRUE(ready) << "cannot turn the checksum offload of orlix-l off";
    writeSetting("/proc/sys/net/ipv4/ip_forward", "1");
    writeSetting("/proc/sys/net/ipv6/conf/all/forwarding", "1");
  }
  go.set_value();
  host.join();
  writeSetting("/proc/sys/net/ipv4/ip_forward", "0");
  writeSetting("/proc/sys/net/ipv6/conf/all/forwarding", "0");
  run("ip link del orlix-l");
  ASSERT_TRUE(ready);
  ASSERT_EQ(back.size(), 2u);
  for (size_t i = 0; i < back.size(); ++i)
    EXPECT_TRUE(back[i] == data) << (i == 0 ? "IPv4" : "IPv6") << ": got " << back[i].size() << " of " << data.size()
                                 << " bytes";
  EXPECT_EQ(errors_after, errors_before) << "segments with a wrong checksum reached the host";
}

TEST_F(TunInstance, UdpRepliesComeFromTheAddressAsked) {
  for (const auto& server : {kServer4, kServer6}) {
    SCOPED_TRACE(server.to_string());
    udp::socket s(io, udp::endpoint(server.is_v4() ? udp::v4() : udp::v6(), 0));
    limitWaits(s);
    udp::endpoint to(server, internet->UdpPort());
    // The last ones travel in fragments both ways.
    for (size_t size : {10, 200, 3000, 3000}) {
      std::string msg(size, static_cast<char>('a' + size % 26));
      s.send_to(asio::buffer(msg), to);
      std::array<char, 4096> buf;
      udp::endpoint from;
      boost::system::error_code ec;
      size_t n = s.receive_from(asio::buffer(buf), from, 0, ec);
      ASSERT_FALSE(ec) << ec.message();
      EXPECT_EQ(std::string(buf.data(), n), msg);
      EXPECT_EQ(from, to);
    }
  }
}

// Browsers reach sites over QUIC from inside the tunnel as well: a flow is
// routed by the name in its ClientHello, here spread over two datagrams with
// the second half first.
TEST_F(TunInstance, QuicFlowsAreRoutedByTheNameTheyAskFor) {
  const std::vector<uint8_t> dcid{8, 7, 6, 5, 4, 3, 2, 1};
  auto initials = [&](const std::string& sni) {
    auto both = quic_testing::BrowserInitials(sni, dcid);
    std::swap(both[0], both[1]);
    return both;
  };
  udp::endpoint to(kServer4, internet->UdpPort());
  udp::socket blocked(io, udp::endpoint(udp::v4(), 0)), fine(io, udp::endpoint(udp::v4(), 0));
  limitWaits(fine);
  uint64_t blocked_bytes = 0;
  for (const auto& d : initials("blocked.example")) {
    blocked.send_to(asio::buffer(d), to);
    blocked_bytes += d.size();
  }
  for (const auto& d : initials("fine.example")) {
    fine.send_to(asio::buffer(d), to);
    std::vector<uint8_t> back(2048);
    udp::endpoint from;
    boost::system::error_code ec;
    size_t n = fine.receive_from(asio::buffer(back), from, 0, ec);
    ASSERT_FALSE(ec) << ec.message();
    back.resize(n);
    EXPECT_TRUE(back == d);
  }
  const std::string uplink = "outbound>>>block>>>traffic>>>uplink";
  for (int i = 0; i < 500 && instance->Counter(uplink).value_or(0) < blocked_bytes; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(instance->Counter(uplink).value_or(0), blocked_bytes);
  EXPECT_EQ(blocked.available(), 0u);
}

TEST_F(TunInstance, DnsToPort53IsAnsweredByTheEngine) {
  auto query = dns::BuildQuery(0x4242, "echo.test", dns::kTypeA);
  ASSERT_TRUE(query);
  std::array<uint8_t, 1500> buf;
  // Over UDP.
  udp::socket u(io, udp::endpoint(udp::v4(), 0));
  limitWaits(u);
  u.send_to(asio::buffer(*query), udp::endpoint(kTunResolver, 53));
  boost::system::error_code ec;
  size_t n = u.receive(asio::buffer(buf), 0, ec);
  ASSERT_FALSE(ec) << ec.message();
  auto answer = dns::ParseAnswer({buf.data(), n}, dns::kTypeA);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->id, 0x4242);
  ASSERT_EQ(answer->records.size(), 1u);
  EXPECT_EQ(answer->records[0].address, kServer4);
  // Over TCP, with the two-byte length in front.
  tcp::socket t(io);
  t.connect(tcp::endpoint(kTunResolver, 53));
  limitWaits(t);
  std::string framed{static_cast<char>(query->size() >> 8), static_cast<char>(query->size() & 0xff)};
  framed += *query;
  asio::write(t, asio::buffer(framed));
  std::array<uint8_t, 2> len;
  asio::read(t, asio::buffer(len), ec);
  ASSERT_FALSE(ec) << ec.message();
  size_t size = static_cast<size_t>(len[0] << 8 | len[1]);
  ASSERT_LE(size, buf.size());
  asio::read(t, asio::buffer(buf.data(), size), ec);
  ASSERT_FALSE(ec) << ec.message();
  answer = dns::ParseAnswer({buf.data(), size}, dns::kTypeA);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->records.size(), 1u);
  EXPECT_EQ(answer->records[0].address, kServer4);
}

TEST_F(TunInstance, ManyConcurrentFlowsKeepTheirBytesApart) {
  constexpr int kFlows = 48;
  std::vector<std::thread> threads;
  std::atomic<int> intact{0};
  for (int i = 0; i < kFlows; ++i) {
    threads.emplace_back([&, i] {
      asio::io_context own;
      auto server = i % 2 ? kServer6 : kServer4;
      auto data = pattern(96 * 1024, static_cast<uint8_t>(i));
      try {
        if (echoThrough(own, tcp::endpoint(server, internet->TcpPort()), data) == data) ++intact;
      } catch (const std::exception&) {
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(intact.load(), kFlows);
}

TEST_F(TunInstance, AServerThatDoesNotReadStopsTheSenderWithinBoundedBuffers) {
  tcp::socket s(io);
  s.connect(tcp::endpoint(kServer4, internet->DeafPort()));
  // Every hop's buffers are bounded (socket buffers, lwIP's window, one
  // relay buffer); a hop that queued without limit would take the whole cap.
  size_t taken = writeUntilStalled(s, 64 * 1024, size_t{64} << 20);
  EXPECT_LT(taken, size_t{40} << 20);
  EXPECT_GT(taken, size_t{128} << 10);
}

using testing::EchoPackets;

class EchoDispatcher final : public Dispatcher {
 public:
  awaitable<void> RelayStream(Worker&, const InboundConfig&, tcp::endpoint, tcp::endpoint, std::unique_ptr<Stream>,
                              Destination, std::vector<uint8_t>) override {
    co_return;
  }
  awaitable<std::unique_ptr<PacketConn>> OpenPacket(const InboundConfig&, udp::endpoint, const Destination&,
                                                    const Sniffed&) override {
    ++opened;
    co_return std::make_unique<EchoPackets>(co_await asio::this_coro::executor, closed);
  }
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
};

TEST(TunUdpFlows, AnIdleFlowIsClosedAndTheNextDatagramOpensANewOne) {
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  Runtime runtime(1);
  FakeClock clock;
  EchoDispatcher dispatcher;
  InboundConfig config;
  config.tag = "tun";
  config.protocol = "tun";
  config.tun_name = "ORLIX";
  auto inbound = TunInbound::Create(config, dispatcher, runtime.At(0), clock, nullptr, TunSettings{.udp_idle = 60s});
  ASSERT_TRUE(inbound) << inbound.error().Text();
  routeIntoTun();
  ASSERT_TRUE((*inbound)->Start());
  runtime.Start();

  asio::io_context io;
  udp::socket s(io, udp::endpoint(udp::v4(), 0));
  limitWaits(s);
  udp::endpoint to(kServer4, 9);
  auto roundTrip = [&](const std::string& msg) {
    s.send_to(asio::buffer(msg), to);
    std::array<char, 64> buf;
    udp::endpoint from;
    boost::system::error_code ec;
    size_t n = s.receive_from(asio::buffer(buf), from, 0, ec);
    return ec ? ec.message() : std::string(buf.data(), n);
  };
  EXPECT_EQ(roundTrip("one"), "one");
  clock.Advance(59s);
  EXPECT_EQ(roundTrip("two"), "two");
  EXPECT_EQ(dispatcher.opened.load(), 1);
  EXPECT_EQ(dispatcher.closed.load(), 0);

  clock.Advance(61s);
  for (int i = 0; i < 300 && dispatcher.closed.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(dispatcher.closed.load(), 1);
  EXPECT_EQ(roundTrip("three"), "three");
  EXPECT_EQ(dispatcher.opened.load(), 2);

  runtime.Stop();
  inbound->reset();
}

}  // namespace
}  // namespace orlix::engine::tun
