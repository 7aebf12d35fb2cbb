// The service program as a black box over its real pipe: proxy-mode connects
// through a real v2ray server, curl through the local proxies, status
// counters, failures, probes from a second client and the report archive.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "common/format.h"
#include "common/fs.h"
#include "common/json.h"
#include "engine/testing/v2ray_peer.h"
#include "service/ipc/client.h"
#include "service/ipc/records.h"
#include "testing/ping/probe_target.h"
#include "testing/shell/shell.h"
#include "testing/spine/spine.h"

namespace orlix::tunnel {
namespace {

namespace testpeer = engine::protocols::testpeer;
using json::Value;

// Shared by the server's client lists and the outbounds' users; the server accepts a connection
// only when the two match.
constexpr const char* kId = "b831381d-6324-4d53-ad4f-8cda48b30811";
// The size of the body the web target serves, which gives the curl output and the byte counters a
// known value to meet.
constexpr size_t kBody = 200000;

using orlix::testing::Shell;

// Binds without listening, and the acceptor gives the port back when it goes out of scope. The
// calls share one ec, so the bind decides the result; after a failed open the bind fails too.
bool PortFree(uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io);
  boost::system::error_code ec;
  boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address("127.0.0.1"), port);
  a.open(at.protocol(), ec);
  // Closed connections linger in TIME_WAIT; only a listener makes a port busy.
  a.set_option(boost::asio::socket_base::reuse_address(true), ec);
  a.bind(at, ec);
  return !ec;
}

// The protocols differ in the user entry only: vless states its encryption, while any other
// protocol gets the vmess form with a cipher.
Value Vnext(const std::string& protocol, const std::string& host, uint16_t port) {
  Value user = protocol == "vless" ? Value{{"id", kId}, {"encryption", "none"}} : Value{{"id", kId}, {"security", "aes-128-gcm"}};
  return Value{{"protocol", protocol},
               {"settings", {{"vnext", Value::array({{{"address", host}, {"port", port}, {"users", Value::array({user})}}})}}}};
}

class TunnelService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Proxy mode listens on the product's fixed ports of this machine's
    // loopback, so runs of this suite from other checkouts take turns.
    ports_lock_ = ::open("/tmp/orlix-proxy-ports.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    // Waits here until another run lets go of the lock. O_CLOEXEC keeps the descriptor out of
    // programs started later, which could otherwise hold the lock after this suite has ended.
    ASSERT_EQ(::flock(ports_lock_, LOCK_EX), 0) << std::strerror(errno);
    web_ = new ping::ProbeTarget(ping::ProbeTarget::Behaviour::kKeepAlive, kBody);
    vless_port_ = testpeer::FreePort();
    vmess_port_ = testpeer::FreePort();
    Value inbounds = Value::array({
        {{"listen", "127.0.0.1"}, {"port", vless_port_}, {"protocol", "vless"},
         {"settings", {{"clients", Value::array({{{"id", kId}}})}, {"decryption", "none"}}}},
        {{"listen", "127.0.0.1"}, {"port", vmess_port_}, {"protocol", "vmess"},
         {"settings", {{"clients", Value::array({{{"id", kId}}})}}}},
    });
    Value config = {{"log", {{"loglevel", "none"}}}, {"inbounds", inbounds},
                    {"outbounds", Value::array({{{"protocol", "freedom"}}})}};
    std::string error;
    // The static pointer takes ownership until TearDownTestSuite. On failure it is null, which
    // SetUp checks again so that no test runs without a server.
    v2ray_ = testpeer::V2rayProcess::Start(json::Dump(config), {vless_port_, vmess_port_}, error).release();
    ASSERT_NE(v2ray_, nullptr) << error;
    // Probes go to the local endpoint through the server.
    ::setenv("ORLIX_PROBE_HOST", Sprintf("localhost:%d", web_->Port()).c_str(), 1);
  }
  static void TearDownTestSuite() {
    // The server goes before the web target it forwards to, and the lock goes last.
    delete v2ray_;
    delete web_;
    ::close(ports_lock_);
  }

  void SetUp() override {
    ASSERT_NE(v2ray_, nullptr);
    service_.Start();
  }

  // Expects only that the call is answered. A connect that fails still yields a status, with state
  // "error" and the reason in its error field, so the caller checks the state.
  static ipc::Status Connect(ipc::Client& c, const ipc::ConnectParams& params) {
    ipc::Status st;
    auto r = c.Call("connect", params, st);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
    return st;
  }
  static ipc::Status Call(ipc::Client& c, const std::string& method) {
    ipc::Status st;
    auto r = c.CallNoParams(method, st);
    EXPECT_TRUE(r.has_value()) << method << ": " << (r ? "" : r.error().Text());
    return st;
  }

  // The outbound goes in unchecked, which lets the failure cases pass an unknown protocol or an
  // array.
  static ipc::ConnectParams Proxy(Value outbound, std::string server = "local") {
    ipc::ConnectParams p;
    p.outbounds = {std::move(outbound)};
    p.server = std::move(server);
    p.mode = "proxy";
    p.split.mode = "off";
    return p;
  }

  // A host name rather than an address, so the proxy receives the name and curl does not resolve
  // it.
  std::string Url() const { return Sprintf("http://localhost:%d/file", web_->Port()); }

  static ping::ProbeTarget* web_;
  static testpeer::V2rayProcess* v2ray_;
  static uint16_t vless_port_, vmess_port_;
  static int ports_lock_;
  spine::DebugService service_;
};

ping::ProbeTarget* TunnelService::web_ = nullptr;
testpeer::V2rayProcess* TunnelService::v2ray_ = nullptr;
uint16_t TunnelService::vless_port_ = 0;
uint16_t TunnelService::vmess_port_ = 0;
int TunnelService::ports_lock_ = -1;

TEST_F(TunnelService, ProxyModeCarriesCurlAndCountsItsBytes) {
  ipc::Client c(service_.pipe());
  for (auto [protocol, port] : {std::pair{"vless", vless_port_}, std::pair{"vmess", vmess_port_}}) {
    SCOPED_TRACE(protocol);
    auto st = Connect(c, Proxy(Vnext(protocol, "127.0.0.1", port)));
    ASSERT_EQ(st.state, "on") << st.error;
    EXPECT_EQ(st.proxy_http, "127.0.0.1:10809");
    EXPECT_EQ(st.proxy_socks, "127.0.0.1:10808");
    // In the second round this also shows that a connect resets the counters, since the previous
    // disconnect left them standing.
    EXPECT_EQ(st.rx, 0u);

    auto before = std::chrono::steady_clock::now();
    // The body goes to /dev/null and -w prints the byte count, so the shell's output is the number
    // alone.
    auto [rc1, via_http] = Shell("curl -s --max-time 10 -o /dev/null -w '%{size_download}' -x http://127.0.0.1:10809 " + Url());
    auto [rc2, via_socks] = Shell("curl -s --max-time 10 -o /dev/null -w '%{size_download}' --socks5-hostname 127.0.0.1:10808 " + Url());
    EXPECT_EQ(via_http, std::to_string(kBody));
    EXPECT_EQ(via_socks, std::to_string(kBody));
    // Rates need two reads at least half a second apart.
    std::this_thread::sleep_until(before + std::chrono::milliseconds(600));
    st = Call(c, "status");
    // Two bodies of 200000 bytes make at least 400000. The upper bound of 420000 leaves room for
    // headers and framing, but a body counted twice would bring 600000 and fail.
    EXPECT_GE(st.rx, 2 * kBody);
    EXPECT_LT(st.rx, 2 * kBody + 20000);
    EXPECT_GT(st.tx, 0u);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    EXPECT_GT(st.rx_rate, 0u);
    // The clock is read after the status came back, so seconds can exceed the span the service
    // measured; 0.2 allows for that. The sleep makes seconds at least 0.6, which keeps the divisor
    // at 0.4 or more: 401000 bytes in 0.6 seconds would allow a rate of 1002500.
    EXPECT_LE(static_cast<double>(st.rx_rate), static_cast<double>(st.rx) / (seconds - 0.2));

    auto off = Call(c, "disconnect");
    EXPECT_EQ(off.state, "off");
    EXPECT_EQ(off.proxy_http, "");
    EXPECT_EQ(off.rx, st.rx) << "counters stay until the next connect";
    // Checked without a wait: the listeners must be closed by the time disconnect answers.
    EXPECT_TRUE(PortFree(10808));
    EXPECT_TRUE(PortFree(10809));
  }
}

TEST_F(TunnelService, DisconnectWhileConnectionsAreOpenKeepsTheServiceUp) {
  ipc::Client c(service_.pipe());
  ASSERT_EQ(Connect(c, Proxy(Vnext("vless", "127.0.0.1", vless_port_))).state, "on");
  boost::asio::io_context io;
  // Keeps the sockets open until the test ends, so the disconnect meets 500 live connections. It
  // is declared after io because the sockets must be destroyed before their context.
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> open;
  for (int i = 0; i < 500; ++i) {
    auto s = std::make_unique<boost::asio::ip::tcp::socket>(io);
    boost::system::error_code ec;
    s->connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 10809), ec);
    ASSERT_FALSE(ec) << ec.message();
    std::string request = Sprintf("CONNECT localhost:%d HTTP/1.1\r\n\r\n", web_->Port());
    boost::asio::write(*s, boost::asio::buffer(request), ec);
    boost::asio::streambuf answer;
    // Waiting for the end of the answer's header makes sure the proxy has handled this request
    // before the next socket opens.
    boost::asio::read_until(*s, answer, "\r\n\r\n", ec);
    ASSERT_FALSE(ec) << ec.message();
    open.push_back(std::move(s));
  }
  EXPECT_EQ(Call(c, "disconnect").state, "off");
  EXPECT_EQ(Call(c, "status").state, "off") << "the service survived the teardown";
  // Needs the same fixed ports again while the old client sockets are still open, so it shows that
  // the teardown released the listeners.
  EXPECT_EQ(Connect(c, Proxy(Vnext("vmess", "127.0.0.1", vmess_port_))).state, "on");
  EXPECT_EQ(Call(c, "disconnect").state, "off");
}

TEST_F(TunnelService, FailedConnectsAnswerErrorAndLeaveNothingRunning) {
  ipc::Client c(service_.pipe());
  // Starting from a running tunnel makes the first case show that a failed connect also takes down
  // the one before it.
  ASSERT_EQ(Connect(c, Proxy(Vnext("vless", "127.0.0.1", vless_port_))).state, "on");

  struct Case {
    const char* what;
    ipc::ConnectParams params;
    std::string want_prefix;
    bool block_socks = false;
  };
  std::vector<Case> cases = {
      {"unknown host", Proxy(Vnext("vless", "no-such-host.invalid", vless_port_)),
       "cannot resolve server no-such-host.invalid"},
      {"bad outbound", Proxy(Value{{"protocol", "teleport"}}), "config: "},
      {"not an object", Proxy(Value::array()), ""},
      {"SOCKS port busy", Proxy(Vnext("vless", "127.0.0.1", vless_port_)), "start: ", true},
  };
  for (auto& c_ : cases) {
    SCOPED_TRACE(c_.what);
    std::unique_ptr<boost::asio::ip::tcp::acceptor> squatter;
    boost::asio::io_context io;
    if (c_.block_socks) {
      // This constructor binds and listens at once, so the port is busy before the connect is
      // sent.
      squatter = std::make_unique<boost::asio::ip::tcp::acceptor>(
          io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 10808));
    }
    auto st = Connect(c, c_.params);
    EXPECT_EQ(st.state, "error");
    EXPECT_FALSE(st.error.empty());
    // A search limited to position 0 returns 0 only when the error begins with the prefix; the
    // text after it may vary.
    EXPECT_EQ(st.error.rfind(c_.want_prefix, 0), 0u) << st.error;
    EXPECT_EQ(st.proxy_http, "");
    // The listener has to go before PortFree looks at its port, and before io, which is declared
    // later and so destroyed first.
    squatter.reset();
    EXPECT_TRUE(PortFree(10808));
    EXPECT_TRUE(PortFree(10809));
    // The error state outlives the reply and is still there for a later status call.
    EXPECT_EQ(Call(c, "status").state, "error");
  }

  // A server that is down does not fail the connect: nothing contacts it
  // until traffic flows, and then that traffic fails.
  uint16_t closed = testpeer::FreePort();
  auto st = Connect(c, Proxy(Vnext("vless", "127.0.0.1", closed)));
  EXPECT_EQ(st.state, "on") << st.error;
  auto [rc, out] = Shell("curl -s --max-time 5 -o /dev/null -w '%{http_code}' -x http://127.0.0.1:10809 " + Url());
  // Either outcome will do: an error response from the proxy, or no response at all, for which
  // curl prints 000.
  EXPECT_NE(out, "200");
  EXPECT_EQ(Call(c, "disconnect").state, "off");
}

TEST_F(TunnelService, PingFromASecondClientWhileTheFirstIsConnected) {
  ipc::Client first(service_.pipe());
  ASSERT_EQ(Connect(first, Proxy(Vnext("vless", "127.0.0.1", vless_port_))).state, "on");

  ipc::Client second(service_.pipe());
  ipc::PingParams params;
  params.servers["vless"] = {Vnext("vless", "127.0.0.1", vless_port_)};
  params.servers["vmess"] = {Vnext("vmess", "127.0.0.1", vmess_port_)};
  // A port that was just found free, so nothing is expected to answer there.
  params.servers["down"] = {Vnext("vless", "127.0.0.1", testpeer::FreePort())};
  params.servers["empty"] = {};
  ipc::PingResult result;
  auto r = second.Call("ping", params, result);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  ASSERT_EQ(result.size(), 4u);
  // A server that answers reports at least 1 even over loopback, which sets it apart from the -1
  // of one that is down or has no outbounds.
  EXPECT_GE(result["vless"], 1);
  EXPECT_GE(result["vmess"], 1);
  EXPECT_EQ(result["down"], -1);
  EXPECT_EQ(result["empty"], -1);
  EXPECT_EQ(Call(first, "status").state, "on");
}

TEST_F(TunnelService, LogsCollectWritesAnArchiveUnzipAccepts) {
  ipc::Client c(service_.pipe());
  auto logs = service_.data_dir() / "logs";
  // Creates the logs folder as well if needed; the sub-folder is there to prove that the archive
  // leaves it out.
  std::filesystem::create_directories(logs / "old");
  ASSERT_TRUE(fs::WriteFileAtomic(logs / "zapret.log", "zapret lines\n").has_value());
  ASSERT_TRUE(fs::WriteFileAtomic(logs / "engine.log", "engine lines\n").has_value());
  Value result;
  auto r = c.Call("logs.collect", Value(), &result);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  ASSERT_TRUE(result.contains("path"));
  std::string path = result["path"].get<std::string>();
  // The archive lands beside the logs folder, not in it, so it does not show up in the listing
  // below.
  EXPECT_EQ(std::filesystem::path(path).parent_path(), service_.data_dir());
  auto [rc, out] = Shell("unzip -t " + path);
  EXPECT_EQ(rc, 0) << out;
  // Prints bare entry names, one a line in archive order, so the comparison below checks the order
  // too.
  auto [rc2, names] = Shell("unzip -Z1 " + path);
  ASSERT_EQ(rc2, 0);
  // The folder's files in name order (whatever the service itself logged
  // there among them), never its sub-folder, and the status last.
  std::string expected;
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(logs))
    if (!e.is_directory()) files.push_back(e.path().filename().string());
  // A directory iterator promises no order. With just the two files written above, the expected
  // names are engine.log, zapret.log and then status.json.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) expected += f + "\n";
  EXPECT_EQ(names, expected + "status.json\n");
}

}  // namespace
}  // namespace orlix::tunnel
