// The TLS record layers' rules against an OpenSSL server that also sends
// records sealed by the test: how a connection may end, what a record may
// hold, the alerts our side sends and OpenSSL sees, and the relay's answer
// to a download cut short.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "engine/runtime/relay.h"
#include "engine/transport/tls13_record.h"
#include "engine/transport/tls_test_server.h"

namespace orlix::engine::transport {
namespace {

using namespace tls_testing;
using tls13_testing::Bytes;

constexpr size_t kBefore = 6000;  // data the server sends before the case's ending

// Wine's closesocket sends a FIN now and then where Windows resets a socket
// whose linger time is zero.
bool ResetsMayEndCleanly() {
#ifdef _WIN32
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// How the server's direction ends after kBefore bytes of the pattern.
struct Ending {
  const char* name;
  ServerOptions options;
  std::function<void(ServerSide&)> end;
  const char* error;  // what reading says after the data; null for a clean end
};

const std::vector<Ending>& Endings() {
  static const std::vector<Ending> endings = {
      {"FIN in the middle of a record", {},
       [](ServerSide& s) {
         Bytes next = s.Sealed(Pattern(kBefore, 100));
         s.SendRaw(Bytes(next.begin(), next.begin() + 50));
         s.Fin();
       },
       "tls: the server closed the connection in the middle of a record"},
      {"FIN in the middle of a record header", {},
       [](ServerSide& s) {
         s.SendRaw({23, 3, 3});
         s.Fin();
       },
       "tls: the server closed the connection in the middle of a record"},
      {"FIN in the middle of a handshake message", {},
       [](ServerSide& s) {
         tls13_testing::Sealer own = s.OwnRecords();
         Bytes ticket = tls13_testing::NewSessionTicket(200);
         s.SendRaw(own.Record(tls13::kHandshake, Bytes(ticket.begin(), ticket.begin() + 100)));
         s.Fin();
       },
       "tls: the server closed the connection in the middle of a handshake message"},
      {"FIN at a record boundary", {}, [](ServerSide& s) { s.Fin(); },
       "tls: the server closed the connection without a close_notify"},
      {"close_notify", {}, [](ServerSide& s) { s.CloseNotify(); }, nullptr},
      {"TLS 1.2: FIN in the middle of a record", {.max_version = TLS1_2_VERSION},
       [](ServerSide& s) {
         Bytes next = s.Sealed(Pattern(kBefore, 100));
         s.SendRaw(Bytes(next.begin(), next.begin() + 50));
         s.Fin();
       },
       "tls: the server closed the connection without a close_notify"},
      {"TLS 1.2: FIN at a record boundary", {.max_version = TLS1_2_VERSION}, [](ServerSide& s) { s.Fin(); },
       "tls: the server closed the connection without a close_notify"},
      {"TLS 1.2: close_notify", {.max_version = TLS1_2_VERSION}, [](ServerSide& s) { s.CloseNotify(); }, nullptr},
  };
  return endings;
}

// The data before an ending arrives; a FIN without close_notify then fails
// the read, a close_notify ends the stream.
TEST(TlsRecords, OnlyACloseNotifyEndsTheServersDirection) {
  testing::TestCa ca;
  for (const Ending& c : Endings()) {
    OpenSslServer server(ca, c.options, [&](ServerSide& s) {
      s.Handshake();
      s.Write(Pattern(0, kBefore));
      c.end(s);
      s.WaitForClose();
    });
    std::string client = RunClient(ca, server, [&](Stream& s) -> awaitable<void> {
      co_await ReadPattern(s, 0, kBefore, 32768);
      std::string failure = co_await ReadFailure(s);
      std::string expected = c.error != nullptr ? c.error : "read 0 bytes instead of failing";
      if (failure != expected) throw std::runtime_error(failure);
      s.Close();
    });
    EXPECT_EQ(client, "") << c.name;
    EXPECT_EQ(server.Finish(), "") << c.name;
  }
}

// What the user's program sees of each ending through the relay: a reset
// where the download may be cut short, else the end of the data.
TEST(TlsRecords, TheRelayResetsTheClientWhenTheServersDirectionIsCutShort) {
  testing::TestCa ca;
  for (const Ending& c : Endings()) {
    OpenSslServer server(ca, c.options, [&](ServerSide& s) {
      s.Handshake();
      s.Write(Pattern(0, kBefore));
      c.end(s);
      s.WaitForClose();
    });
    std::string ending;
    size_t received = 0;
    std::string client = RunClient(ca, server, [&](Stream& tls) -> awaitable<void> {
      auto executor = co_await asio::this_coro::executor;
      tcp::acceptor acceptor(executor, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      // The user's program reads until its connection ends, then closes it.
      std::thread user([&, port = acceptor.local_endpoint().port()] {
        asio::io_context io;
        tcp::socket s(io);
        s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        uint8_t buf[4096];
        boost::system::error_code ec;
        while (!ec) received += s.read_some(asio::buffer(buf), ec);
        ending = ec == asio::error::eof ? "end" : ec == asio::error::connection_reset ? "reset" : ec.message();
      });
      TcpStream user_side(co_await acceptor.async_accept(use_awaitable));
      Worker worker;
      co_await Relay(worker, user_side, tls, {});
      user_side.Close();
      tls.Close();
      user.join();
    });
    EXPECT_EQ(client, "") << c.name;
    EXPECT_EQ(server.Finish(), "") << c.name;
    if (c.error == nullptr) {
      EXPECT_EQ(ending, "end") << c.name;
      EXPECT_EQ(received, kBefore) << c.name;
    } else if (!(ending == "end" && ResetsMayEndCleanly())) {
      EXPECT_EQ(ending, "reset") << c.name;
    }
  }
}

}  // namespace
}  // namespace orlix::engine::transport
