/*
 * Runs a TLS server on one background thread that drives an Asio io_context. Each accepted socket
 * becomes a Conn, which goes through handshake, Read, Answer and Write, then back to Read while
 * the client keeps the connection alive. The handler picks the reply and its mode decides whether
 * Write runs now, later through a Deferred, or not at all. The mutex in Impl guards what test
 * threads share with the server thread: the handler, the recorded requests and the lists of parked
 * connections.
 */
#include <utility>  // before Asio: Boost 1.74 needs it under C++23

#include "testing/backend/https_server.h"

#include <random>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace orlix::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

}  // namespace

struct HttpsServer::Impl {
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread thread;
  mutable std::mutex mu;
  Handler handler;
  std::vector<Received> received;
  // Connections kept open without an answer until the server goes away.
  std::vector<std::shared_ptr<void>> hung;
  std::vector<std::shared_ptr<Deferred>> deferred;

  // Lives as long as some pending callback, hung entry or Deferred sink holds a shared_ptr to it.
  // When a step fails and queues nothing more, the last reference goes and the socket closes.
  struct Conn : std::enable_shared_from_this<Conn> {
    Impl& srv;
    asio::ssl::stream<tcp::socket> stream;
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    std::string trickle;
    size_t trickled = 0;
    asio::steady_timer timer;
    std::chrono::milliseconds gap{};

    Conn(Impl& s, tcp::socket sock) : srv(s), stream(std::move(sock), s.tls), timer(s.io) {}

    void Start() {
      stream.async_handshake(asio::ssl::stream_base::server, [self = shared_from_this()](beast::error_code ec) {
        if (!ec) self->Read();
      });
    }

    void Read() {
      // Clears the previous request's fields before reading the next one on a kept-alive
      // connection. buf is left alone, since it may already hold bytes of that next request.
      req = {};
      http::async_read(stream, buf, req, [self = shared_from_this()](beast::error_code ec, size_t) {
        if (!ec) self->Answer();
      });
    }

    void Answer() {
      Received got{std::string(req.method_string()), std::string(req.target()), {}, req.body()};
      for (const auto& f : req) {
        std::string name(f.name_string());
        // tolower is undefined for negative values, hence the cast to unsigned char. If a header
        // repeats, the last value is kept.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        got.headers[name] = std::string(f.value());
      }
      Handler h;
      {
        std::lock_guard lock(srv.mu);
        srv.received.push_back(got);
        // The handler is copied and then called without the lock, so it may itself use Requests()
        // or SetHandler(). It runs on the server thread, so a slow handler delays every
        // connection.
        h = srv.handler;
      }
      Reply reply = h(got);
      if (reply.mode == Reply::Mode::kHang) {
        std::lock_guard lock(srv.mu);
        // Without this reference the Conn would die on return and the client would see a closed
        // connection instead of silence.
        srv.hung.push_back(shared_from_this());
        return;
      }
      if (reply.mode == Reply::Mode::kDeferred && reply.deferred) {
        {
          std::lock_guard lock(srv.mu);
          // Recorded before Bind so that the destructor can unbind it. Bind may call the sink at
          // once if the answer came first.
          srv.deferred.push_back(reply.deferred);
        }
        reply.deferred->Bind([self = shared_from_this()](Reply r) {
          // Answer may be called from any thread, so the write is posted to the io thread, the one
          // that drives the stream.
          asio::post(self->srv.io, [self, r = std::move(r)]() mutable { self->Write(std::move(r)); });
        });
        return;
      }
      Write(std::move(reply));
    }

    void Write(Reply reply) {
      // 11 is how Beast writes HTTP/1.1. The response is shared so that it outlives the
      // asynchronous write.
      auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(reply.status), 11);
      res->set(http::field::content_type, reply.contentType);
      res->keep_alive(req.keep_alive());
      if (reply.mode == Reply::Mode::kTrickle) {
        trickle = std::move(reply.body);
        gap = reply.trickleGap;
        // The full length is announced up front, so the client knows how much is still due while
        // bytes drip in. 50 bytes at the default gap of 100 ms take about 5 seconds.
        res->content_length(trickle.size());
        auto sr = std::make_shared<http::response_serializer<http::string_body>>(*res);
        http::async_write_header(stream, *sr, [self = shared_from_this(), res, sr](beast::error_code ec, size_t) {
          if (!ec) self->TrickleNext();
        });
        return;
      }
      res->body() = std::move(reply.body);
      if (reply.chunked) res->chunked(true);
      else res->prepare_payload();
      http::async_write(stream, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
        if (ec) return;
        if (res->keep_alive()) self->Read();
        else self->stream.next_layer().shutdown(tcp::socket::shutdown_both, ec);
      });
    }

    // Waits one gap, sends one byte and calls itself again. After the last byte, or at once for an
    // empty body, nothing is queued, so the Conn ends and its socket closes.
    void TrickleNext() {
      if (trickled == trickle.size()) return;
      timer.expires_after(gap);
      timer.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (ec) return;
        asio::async_write(self->stream, asio::buffer(self->trickle.data() + self->trickled, 1),
                          [self](beast::error_code ec2, size_t) {
                            if (ec2) return;
                            ++self->trickled;
                            self->TrickleNext();
                          });
      });
    }
  };

  // Keeps one accept pending and renews it after each connection. An accept error ends the loop.
  void Accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket sock) {
      if (ec) return;
      std::make_shared<Conn>(*this, std::move(sock))->Start();
      Accept();
    });
  }
};

std::string UniqueLoopbackAddress(int last) {
  static const std::string prefix = [] {
    std::random_device rd;
    return "127." + std::to_string(rd() % 200 + 20) + "." + std::to_string(rd() % 250 + 1) + ".";
  }();
  return prefix + std::to_string(last);
}

HttpsServer::HttpsServer(const std::string& certChainPem, const std::string& keyPem, Handler handler,
                         const std::string& address, uint16_t port)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->tls.use_certificate_chain(asio::buffer(certChainPem));
  impl_->tls.use_private_key(asio::buffer(keyPem), asio::ssl::context::pem);
  tcp::endpoint ep(asio::ip::make_address(address), port);
  impl_->acceptor.open(ep.protocol());
  // The previous server on this fixed port may have left connections in TIME_WAIT.
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  // Must come before run(): an io_context without pending work returns at once and the thread
  // would end. A failed bind throws earlier, before there is a thread to join.
  impl_->Accept();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

// Stops the loop and joins first, so no callback is running when the parked connections are
// released. Tests may still hold a Deferred, and its sink refers to this Impl through the Conn,
// hence the Unbind.
HttpsServer::~HttpsServer() {
  impl_->io.stop();
  impl_->thread.join();
  std::lock_guard lock(impl_->mu);
  impl_->hung.clear();
  for (auto& d : impl_->deferred) d->Unbind();
}

// Answer and Bind can come in either order, and whichever is second delivers the reply. An answer
// with no sink yet waits in early_, where a further one replaces it; after delivery, later answers
// are ignored. The sink is called outside the lock.
void Deferred::Answer(Reply reply) {
  std::function<void(Reply)> sink;
  {
    std::lock_guard lock(mu_);
    if (answered_) return;
    if (!sink_) {
      early_ = std::make_unique<Reply>(std::move(reply));
      return;
    }
    answered_ = true;
    sink = std::move(sink_);
  }
  sink(std::move(reply));
}

bool Deferred::Holding() const {
  std::lock_guard lock(mu_);
  return sink_ != nullptr;
}

void Deferred::Bind(std::function<void(Reply)> sink) {
  std::unique_ptr<Reply> early;
  {
    std::lock_guard lock(mu_);
    // A Deferred serves a single request: once answered, a new sink is dropped without being
    // called.
    if (answered_) return;
    if (!early_) {
      sink_ = std::move(sink);
      return;
    }
    answered_ = true;
    early = std::move(early_);
  }
  sink(std::move(*early));
}

void Deferred::Unbind() {
  std::lock_guard lock(mu_);
  sink_ = nullptr;
}

// Asks the socket itself, so it gives the real port when 0 was requested.
uint16_t HttpsServer::Port() const { return impl_->acceptor.local_endpoint().port(); }

std::vector<Received> HttpsServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->received;
}

// Applies from the next request on; one already being answered keeps its own copy.
void HttpsServer::SetHandler(Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->handler = std::move(handler);
}

}  // namespace orlix::testing
