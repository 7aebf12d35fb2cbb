/*
 * Runs two loopback servers, each with its own io_context driven by a single thread. An accept
 * coroutine spawns one Serve coroutine per connection, which checks the 64-byte relay hello
 * through AcceptRelay and then either counts the incoming bytes or passes them to Echo and writes
 * back its answers. Test threads read the results through accessors, so the records are guarded by
 * a mutex and the byte counters are atomic. The accept coroutine is queued before the thread
 * starts, and the thread is joined before the rest of the server is torn down.
 */
#include "testing/tgfake/servers.h"

#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "testing/tgfake/obfs.h"

namespace orlix::tgfake {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
constexpr auto kAwait = asio::use_awaitable;

namespace {

// Answers each packet of the relay stream with the same payload in the
// stream's own framing (intermediate for both intermediate forms).
struct Echo {
  // The parameter is moved into session first, and reader then takes proto from there; this relies
  // on session being declared before reader.
  explicit Echo(TelegramSession s) : session(std::move(s)), reader(session.proto) {}
  TelegramSession session;
  PacketReader reader;

  // Decrypts `data` and returns the encrypted answers, one per packet.
  Result<std::vector<Bytes>> Take(std::span<uint8_t> data) {
    // Decrypts in the caller's buffer and advances the keystream, so stream bytes must come here
    // once, in arrival order. A packet split over two calls is answered by the call that completes
    // it.
    session.dec.ApplyInPlace(data);
    auto packets = reader.Feed(data);
    if (!packets) return Fail(packets.error());
    std::vector<Bytes> out;
    for (auto& p : *packets) {
      // The reader cannot tell padding from payload, so a padded packet comes back with its
      // padding as part of the answer.
      Bytes answer = EncodePacket(session.proto == kAbridged ? kAbridged : kIntermediate, p);
      // The answers share one keystream and must be written in the order they are returned.
      session.enc.ApplyInPlace(answer);
      out.push_back(std::move(answer));
    }
    return out;
  }
};

// The io_context comes first and the thread last among a server's members:
// the thread is joined before any socket is destroyed, and the sockets go
// before the context.
struct Loop {
  asio::io_context io;
  // Keeps run() from returning while no operation is pending.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
};

class Runner {
 public:
  // The thread is declared after io_, so the reference is set before the lambda uses it. The
  // lambda holds this, so a Runner has to stay where it was built.
  explicit Runner(asio::io_context& io) : io_(io), thread_([this] { io_.run(); }) {}
  ~Runner() {
    // The work guard would keep run() going for good, so the join needs this stop first. Sessions
    // still waiting on a read or write are abandoned, not finished.
    io_.stop();
    thread_.join();
  }

 private:
  asio::io_context& io_;
  std::thread thread_;
};

}  // namespace

struct FakeDc::Impl {
  explicit Impl(bool s) : sink(s) {}
  Loop loop;
  const bool sink;
  // Guards seen and open; mutable so that the const accessors can lock it.
  mutable std::mutex mu;
  std::vector<Seen> seen;
  int open = 0;
  std::atomic<uint64_t> received{0};
  // Port 0 lets the system choose a free port. The acceptor is already listening once constructed,
  // so clients can connect before the accept loop runs.
  tcp::acceptor acceptor{loop.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::optional<Runner> runner;

  awaitable<void> Serve(tcp::socket s) {
    {
      // The lock must end before the first co_await: connections share one thread, and a coroutine
      // suspended with the mutex held would block the others for good.
      std::lock_guard l(mu);
      ++open;
    }
    std::array<uint8_t, 64> first;
    boost::system::error_code ec;
    co_await asio::async_read(s, asio::buffer(first), asio::redirect_error(kAwait, ec));
    // A connection that ends before 64 bytes becomes a failed session, skips the echo loop and
    // still reaches the decrement of open.
    auto session = ec ? Result<TelegramSession>(Fail("short")) : AcceptRelay(first);
    if (session) {
      {
        std::lock_guard l(mu);
        seen.push_back({session->proto, session->dcValue});
      }
      Echo echo(std::move(*session));
      std::vector<uint8_t> buf(65536);
      while (true) {
        size_t n = co_await s.async_read_some(asio::buffer(buf), asio::redirect_error(kAwait, ec));
        if (ec) break;
        received += n;
        // A sink never decrypts, so malformed packets go unnoticed here and do not end the
        // connection.
        if (sink) continue;
        auto answers = echo.Take(std::span(buf.data(), n));
        if (!answers) break;
        for (auto& a : *answers) co_await asio::async_write(s, asio::buffer(a), asio::redirect_error(kAwait, ec));
        if (ec) break;
      }
    }
    std::lock_guard l(mu);
    --open;
  }

  awaitable<void> Accept() {
    while (true) {
      boost::system::error_code ec;
      tcp::socket s = co_await acceptor.async_accept(asio::redirect_error(kAwait, ec));
      if (ec) co_return;
      asio::co_spawn(loop.io, Serve(std::move(s)), asio::detached);
    }
  }
};

FakeDc::FakeDc(bool sink) : impl_(std::make_unique<Impl>(sink)) {
  // Nothing runs until the Runner starts the thread, so the coroutine cannot touch a half-built
  // Impl.
  asio::co_spawn(impl_->loop.io, impl_->Accept(), asio::detached);
  impl_->runner.emplace(impl_->loop.io);
}
FakeDc::~FakeDc() { impl_->runner.reset(); }
int FakeDc::Port() const { return impl_->acceptor.local_endpoint().port(); }
std::vector<Seen> FakeDc::Sessions() const {
  std::lock_guard l(impl_->mu);
  return impl_->seen;
}
uint64_t FakeDc::Received() const { return impl_->received; }
int FakeDc::Open() const {
  std::lock_guard l(impl_->mu);
  return impl_->open;
}

using WsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

struct FakeWsFront::Impl {
  explicit Impl(WsOptions o) : options(std::move(o)) {}
  Loop loop;
  WsOptions options;
  mutable std::mutex mu;
  std::vector<Seen> seen;
  std::vector<std::string> hellos;
  std::vector<std::string> pongs;
  // Weak, so that the list does not keep a finished session's stream and socket alive; Serve holds
  // the owning pointer.
  std::vector<std::weak_ptr<WsStream>> live;
  int violations = 0;
  int open = 0;
  std::atomic<uint64_t> received{0};
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{loop.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::optional<Runner> runner;

  // OpenSSL calls this during the handshake, on the server's thread. The name is recorded before
  // it is judged, so refused hellos are listed too. A missing name counts as the empty string and
  // is refused when acceptSni holds only real names.
  static int OnServerName(SSL* ssl, int*, void* arg) {
    auto* self = static_cast<Impl*>(arg);
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    std::string sni = name ? name : "";
    std::lock_guard l(self->mu);
    self->hellos.push_back(sni);
    if (!self->options.acceptSni.empty() && !self->options.acceptSni.contains(sni)) return SSL_TLSEXT_ERR_ALERT_FATAL;
    return SSL_TLSEXT_ERR_OK;
  }

  awaitable<void> Serve(tcp::socket s) {
    auto ws = std::make_shared<WsStream>(std::move(s), tls);
    {
      std::lock_guard l(mu);
      ++open;
      live.push_back(ws);
    }
    // Session has many early returns; awaiting it here brings them all back to the one place that
    // lowers open.
    co_await Session(*ws);
    std::lock_guard l(mu);
    --open;
  }

  awaitable<void> Session(WsStream& ws) {
    boost::system::error_code ec;
    co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server, asio::redirect_error(kAwait, ec));
    if (ec) co_return;
    const char* name = SSL_get_servername(ws.next_layer().native_handle(), TLSEXT_NAMETYPE_host_name);
    Seen info;
    info.sni = name ? name : "";

    beast::flat_buffer buf;
    http::request<http::string_body> req;
    // The upgrade request is read by hand so that its headers can be recorded and the status
    // chosen; async_accept below then takes the parsed request.
    co_await http::async_read(ws.next_layer(), buf, req, asio::redirect_error(kAwait, ec));
    if (ec) co_return;
    info.host = std::string(req[http::field::host]);
    info.path = std::string(req.target());
    info.subprotocol = std::string(req[http::field::sec_websocket_protocol]);
    // Returns before seen is touched, so a refused upgrade shows up in Hellos but not in Sessions.
    if (options.status != 101) {
      http::response<http::string_body> res{static_cast<http::status>(options.status), 11};
      res.set(http::field::content_length, "0");
      co_await http::async_write(ws.next_layer(), res, asio::redirect_error(kAwait, ec));
      co_return;
    }
    ws.set_option(websocket::stream_base::decorator([](websocket::response_type& r) {
      r.set(http::field::sec_websocket_protocol, "binary");
    }));
    // Beast invokes this only while a read is in progress, so a pong is recorded once the session
    // is back in async_read.
    ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (kind != websocket::frame_type::pong) return;
      std::lock_guard l(mu);
      pongs.emplace_back(payload);
    });
    ws.read_message_max(64 << 20);
    co_await ws.async_accept(req, asio::redirect_error(kAwait, ec));
    if (ec) co_return;
    ws.binary(true);

    beast::flat_buffer msg;
    co_await ws.async_read(msg, asio::redirect_error(kAwait, ec));
    // The hello must fill the first message exactly; packets packed in behind it end the session.
    if (ec || msg.size() != 64) co_return;
    auto session = AcceptRelay(ByteView(static_cast<const uint8_t*>(msg.data().data()), 64));
    if (!session) co_return;
    info.proto = session->proto;
    info.dcValue = session->dcValue;
    {
      std::lock_guard l(mu);
      seen.push_back(info);
    }
    Echo echo(std::move(*session));
    while (true) {
      msg.clear();
      co_await ws.async_read(msg, asio::redirect_error(kAwait, ec));
      if (ec) co_return;
      received += msg.size();
      if (options.sink) continue;
      auto answers = echo.Take(std::span(static_cast<uint8_t*>(msg.data().data()), msg.size()));
      if (!answers) co_return;
      // Bytes left over mean the message stopped inside a packet. The session goes on: a 104-byte
      // packet sent as messages of 50 and 54 bytes counts one violation and is answered after the
      // second.
      if (echo.reader.Pending() != 0) {
        std::lock_guard l(mu);
        ++violations;
      }
      for (auto& a : *answers) {
        // An answer needs two bytes for both fragments to be non-empty; 5 bytes go out as 2 and 3.
        // The false argument leaves the message open, and a control frame may stand between its
        // fragments.
        if (options.fragmentAndPing && a.size() > 1) {
          const size_t half = a.size() / 2;
          co_await ws.async_write_some(false, asio::buffer(a.data(), half), asio::redirect_error(kAwait, ec));
          if (!ec) co_await ws.async_ping(websocket::ping_data("mid"), asio::redirect_error(kAwait, ec));
          if (!ec) {
            co_await ws.async_write_some(true, asio::buffer(a.data() + half, a.size() - half),
                                         asio::redirect_error(kAwait, ec));
          }
        } else {
          co_await ws.async_write(asio::buffer(a), asio::redirect_error(kAwait, ec));
        }
        if (ec) co_return;
      }
    }
  }

  awaitable<void> Accept() {
    while (true) {
      boost::system::error_code ec;
      tcp::socket s = co_await acceptor.async_accept(asio::redirect_error(kAwait, ec));
      if (ec) co_return;
      asio::co_spawn(loop.io, Serve(std::move(s)), asio::detached);
    }
  }
};

FakeWsFront::FakeWsFront(WsOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  auto& tls = impl_->tls;
  tls.use_certificate_chain(asio::buffer(impl_->options.cert.cert_pem));
  tls.use_private_key(asio::buffer(impl_->options.cert.key_pem), asio::ssl::context::pem);
  SSL_CTX_set_tlsext_servername_callback(tls.native_handle(), &Impl::OnServerName);
  // Impl lives on the heap at a fixed address, so the callback can keep this raw pointer even if
  // the unique_ptr moves.
  SSL_CTX_set_tlsext_servername_arg(tls.native_handle(), impl_.get());
  asio::co_spawn(impl_->loop.io, impl_->Accept(), asio::detached);
  impl_->runner.emplace(impl_->loop.io);
}
FakeWsFront::~FakeWsFront() { impl_->runner.reset(); }
int FakeWsFront::Port() const { return impl_->acceptor.local_endpoint().port(); }
std::vector<Seen> FakeWsFront::Sessions() const {
  std::lock_guard l(impl_->mu);
  return impl_->seen;
}
std::vector<std::string> FakeWsFront::Hellos() const {
  std::lock_guard l(impl_->mu);
  return impl_->hellos;
}
int FakeWsFront::Violations() const {
  std::lock_guard l(impl_->mu);
  return impl_->violations;
}
std::vector<std::string> FakeWsFront::Pongs() const {
  std::lock_guard l(impl_->mu);
  return impl_->pongs;
}
uint64_t FakeWsFront::Received() const { return impl_->received; }
int FakeWsFront::Open() const {
  std::lock_guard l(impl_->mu);
  return impl_->open;
}
void FakeWsFront::CloseAll() {
  // Streams may only be used from the server's thread, so the work is posted and CloseAll returns
  // before any close frame is sent.
  asio::post(impl_->loop.io, [this] {
    std::lock_guard l(impl_->mu);
    for (auto& w : impl_->live) {
      // Sessions that have ended fail the lock and are skipped. The handler captures ws to keep
      // the stream alive until the close completes.
      if (auto ws = w.lock()) ws->async_close(websocket::close_code::normal, [ws](boost::system::error_code) {});
    }
  });
}

}  // namespace orlix::tgfake
