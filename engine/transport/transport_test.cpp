// The WebSocket client against Boost.Beast's server (an independent
// implementation), and the parsing of "streamSettings".

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <utility>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "common/json.h"
#include "engine/core/stream.h"
#include "engine/transport/stream_settings.h"
#include "engine/transport/websocket_frame.h"
#include "engine/transport/websocket_stream.h"

namespace orlix::engine::transport {
namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

// Twelve messages 100 ms apart take about 1.2 s, longer than the server's idle limit of 1 s, so a
// client that left the pings unanswered would be dropped before the last message.
constexpr size_t kPushedMessages = 12;
constexpr size_t kPushedSize = 1000;

// Per connection, echo mode: pings first, then echoes every message back
// split into fragments of 1000 bytes, then closes when the client sent "bye".
// Push mode: sends kPushedMessages every 100 ms and closes; it pings a client
// that sent nothing for half a second and drops it half a second later.
class BeastServer {
 public:
  enum class Mode { kEcho, kPushWithKeepAlive };
  // Port 0 lets the system choose a free port, which Port() then reports, so tests can run side by
  // side.
  explicit BeastServer(Mode mode = Mode::kEcho)
      : mode_(mode), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    // Spawned before the thread starts: run() returns at once when the context has no work.
    asio::co_spawn(io_, Accept(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  // Pending accepts and connections are abandoned, not finished. The thread must be joined before
  // the members go, because it runs on io_ and its coroutines use the others.
  ~BeastServer() {
    io_.stop();
    thread_.join();
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  // Called from the test's thread while the server's thread may be writing host_, hence the lock.
  // The text is the Host header, a space and the request target, as in "cdn.example /ray?ed=1".
  std::string SeenHost() {
    std::lock_guard l(mu_);
    return host_;
  }

 private:
  awaitable<void> Accept() {
    for (;;) {
      tcp::socket s = co_await acceptor_.async_accept(use_awaitable);
      asio::co_spawn(io_, Serve(std::move(s)), asio::detached);
    }
  }
  awaitable<void> Serve(tcp::socket s) {
    try {
      websocket::stream<tcp::socket> ws(std::move(s));
      beast::http::request<beast::http::empty_body> req;
      beast::flat_buffer hb;
      // The upgrade request is read here rather than by async_accept, so that its Host and target
      // can be recorded; async_accept is then given the parsed request. The client sends no frame
      // before the answer, so hb holds nothing that the WebSocket layer would miss.
      co_await beast::http::async_read(ws.next_layer(), hb, req, use_awaitable);
      {
        std::lock_guard l(mu_);
        host_ = std::string(req[beast::http::field::host]) + " " + std::string(req.target());
      }
      co_await ws.async_accept(req, use_awaitable);
      ws.binary(true);
      if (mode_ == Mode::kPushWithKeepAlive) {
        co_await Push(ws);
        co_return;
      }
      // Sent ahead of the first echo, so the client's first read meets a control frame before any
      // data.
      co_await ws.async_ping({}, use_awaitable);
      ws.auto_fragment(true);
      // The write buffer's size sets the fragment size: an echo of 70000 bytes goes out as 70
      // frames, one binary and 69 continuations.
      ws.write_buffer_bytes(1000);
      for (;;) {
        beast::flat_buffer b;
        co_await ws.async_read(b, use_awaitable);
        std::string text = beast::buffers_to_string(b.data());
        if (text == "bye") {
          co_await ws.async_close(websocket::close_code::normal, use_awaitable);
          break;
        }
        co_await ws.async_write(b.data(), use_awaitable);
      }
    } catch (const std::exception&) {
    }
  }

  awaitable<void> Push(websocket::stream<tcp::socket>& ws) {
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = std::chrono::seconds(5);
    timeout.idle_timeout = std::chrono::seconds(1);
    timeout.keep_alive_pings = true;
    ws.set_option(timeout);
    // Pongs are only seen while a read is pending.
    asio::co_spawn(io_, [&ws]() -> awaitable<void> {
      beast::flat_buffer b;
      // Ends when the close or a lost connection makes async_read throw; the detached coroutine
      // drops that exception.
      for (;;) co_await ws.async_read(b, use_awaitable);
    }, asio::detached);
    std::string message(kPushedSize, 'p');
    asio::steady_timer pause(io_);
    for (size_t i = 0; i < kPushedMessages; ++i) {
      co_await ws.async_write(asio::buffer(message), use_awaitable);
      pause.expires_after(std::chrono::milliseconds(100));
      co_await pause.async_wait(use_awaitable);
    }
    co_await ws.async_close(websocket::close_code::normal, use_awaitable);
    // The reader ends with the close; it refers to `ws` until then.
    pause.expires_after(std::chrono::milliseconds(100));
    co_await pause.async_wait(use_awaitable);
  }

  Mode mode_;
  // Comes before acceptor_, which is built on it and has to be destroyed first.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::mutex mu_;
  std::string host_;
};

// A WebSocket client connection to a server on this machine.
awaitable<std::unique_ptr<Stream>> Dial(uint16_t port, const WebSocketSettings& settings,
                                        const std::string& default_host) {
  tcp::socket s(co_await asio::this_coro::executor);
  co_await s.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), use_awaitable);
  co_return co_await WebSocketHandshake(std::make_unique<TcpStream>(std::move(s)), settings, default_host);
}

TEST(WebSocket, EchoesThroughFragmentsPingsAndEndsAtClose) {
  BeastServer server;
  asio::io_context io;
  bool done = false;
  asio::co_spawn(io, [&]() -> awaitable<void> {
    WebSocketSettings settings;
    settings.path = "/ray?ed=1";
    settings.host = "cdn.example";
    auto ws = co_await Dial(server.Port(), settings, "ignored");
    // The sizes cover the three length forms of the client's frames: 1 and 125 fit the 7-bit
    // field, 126 is the first to need 16 bits, and 70000 and 300000 need 64.
    for (size_t size : {size_t{1}, size_t{125}, size_t{126}, size_t{70000}, size_t{300000}}) {
      std::vector<uint8_t> msg(size);
      // The value changes with the position and the start differs with the size, so lost, shifted
      // or wrongly unmasked bytes break the comparison.
      for (size_t i = 0; i < size; ++i) msg[i] = static_cast<uint8_t>(i * 31 + size);
      co_await ws->Write(msg);
      std::vector<uint8_t> back;
      std::vector<uint8_t> buf(8192);
      // One read returns bytes of a single frame at most, so a fragmented echo takes many. An
      // early end leaves the coroutine with done still false, which fails the test below.
      while (back.size() < size) {
        size_t n = co_await ws->ReadSome(buf);
        EXPECT_GT(n, 0u);
        if (n == 0) co_return;
        back.insert(back.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(n));
      }
      EXPECT_EQ(back, msg) << size;
    }
    const uint8_t bye[] = {'b', 'y', 'e'};
    co_await ws->Write(bye);
    std::vector<uint8_t> buf(16);
    EXPECT_EQ(co_await ws->ReadSome(buf), 0u);  // the server's close frame
    done = true;
  }, [](std::exception_ptr e) { if (e) std::rethrow_exception(e); });
  // Returns as soon as the coroutine is through; the limit only turns a hang into a failure. An
  // exception from the coroutine is rethrown out of this call.
  io.run_for(std::chrono::seconds(10));
  EXPECT_TRUE(done);
  EXPECT_EQ(server.SeenHost(), "cdn.example /ray?ed=1");
}

// The client never calls Write, so the answers to the server's pings have to come from inside
// ReadSome. Without them the server gives up after a second and the byte count falls short of
// 12000.
TEST(WebSocket, AnswersKeepAlivePingsOnAConnectionThatOnlyReads) {
  BeastServer server(BeastServer::Mode::kPushWithKeepAlive);
  asio::io_context io;
  size_t received = 0;
  bool ended = false;
  asio::co_spawn(io, [&]() -> awaitable<void> {
    WebSocketSettings settings;
    settings.path = "/";
    auto ws = co_await Dial(server.Port(), settings, "127.0.0.1");
    std::vector<uint8_t> buf(4096);
    while (size_t n = co_await ws->ReadSome(buf)) received += n;
    ended = true;
  }, [](std::exception_ptr e) { if (e) std::rethrow_exception(e); });
  io.run_for(std::chrono::seconds(10));
  EXPECT_TRUE(ended);
  EXPECT_EQ(received, kPushedMessages * kPushedSize);
}

// Checks both sides of each switch between length forms. With the 4-byte key the headers take 6
// bytes for 0 and 125, 8 for 126 and 65535, and 14 for 65536.
TEST(WebSocketFrame, HeadersOfEveryLengthFormAndMaskOffsets) {
  for (size_t len : {size_t{0}, size_t{125}, size_t{126}, size_t{65535}, size_t{65536}}) {
    std::vector<uint8_t> payload(len, 0x42), out;
    ws::AppendFrame(out, ws::kBinary, payload, {1, 2, 3, 4});
    auto h = ws::ParseFrameHeader(out);
    ASSERT_TRUE(h) << len;
    EXPECT_TRUE(h->fin);
    EXPECT_TRUE(h->masked);
    EXPECT_EQ(h->payload_length, len);
    EXPECT_EQ(h->header_size + len, out.size());
    // A header that lacks just its last byte, here part of the key, must be reported as
    // incomplete.
    EXPECT_FALSE(ws::ParseFrameHeader(std::span(out).first(h->header_size - 1)));
    std::span<uint8_t> body(out.data() + h->header_size, len);
    // Unmasking in two uneven pieces equals unmasking at once.
    size_t cut = len / 3;
    ws::ApplyMask(body.first(cut), h->mask_key, 0);
    // The second piece has to go on at the right key byte: for 126 bytes the cut is 42, and 42 mod
    // 4 is 2, so it starts with the third.
    ws::ApplyMask(body.subspan(cut), h->mask_key, cut);
    EXPECT_TRUE(std::all_of(body.begin(), body.end(), [](uint8_t b) { return b == 0x42; })) << len;
  }
}

TEST(StreamSettings, DefaultsNormalisationAndErrors) {
  auto s = ParseStreamSettings(json::Value(), "o.streamSettings");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->network, StreamSettings::Network::kTcp);
  EXPECT_EQ(s->security, StreamSettings::Security::kNone);

  // Three headers go in and one stays: host moves to ws.host, Upgrade is dropped and X-A remains.
  // The empty path becomes "/".
  auto ws = ParseStreamSettings(*json::Parse(R"({"network":"ws","wsSettings":{"path":"","headers":{"host":"h","X-A":"b","Upgrade":"no"}}})"), "o");
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->ws.path, "/");
  EXPECT_EQ(ws->ws.host, "h");
  EXPECT_EQ(ws->ws.headers.size(), 1u);  // the upgrade headers stay ours

  struct Bad {
    const char* json;
    const char* error;
  };
  // Errors carry the path to the faulty value, starting with the name passed in. The cases for
  // wsSettings and tlsSettings choose neither "ws" nor "tls", so both sections are checked even
  // when they are not in use.
  const Bad bad[] = {
      {R"("tcp")", "o: expected an object"},
      {R"({"security":"reality"})", "o.security: unsupported security \"reality\""},
      {R"({"wsSettings":{"path":"/a b"}})", "o.wsSettings.path: invalid character"},
      {R"({"tlsSettings":{"allowInsecure":"yes"}})", "o.tlsSettings.allowInsecure: expected a boolean"},
      {R"({"tlsSettings":{"certificates":[{"usage":"verify","certificate":"x"}]}})",
       "o.tlsSettings.certificates[0].certificate: expected a list"},
  };
  for (const Bad& b : bad) {
    auto r = ParseStreamSettings(*json::Parse(b.json), "o");
    ASSERT_FALSE(r) << b.json;
    EXPECT_EQ(r.error().Text(), b.error);
  }
}

}  // namespace
}  // namespace orlix::engine::transport
