/*
 * Runs an HTTP or HTTPS server whose replies can be scripted: delayed, trickled, stalled, chunked
 * or given later. One thread accepts and starts a worker per connection; the worker reads a
 * request, records it, picks the route or the fallback handler and writes the reply, until the
 * connection ends. A mutex guards what the threads share, and a condition variable wakes sleepers
 * when a deferred reply arrives or the server stops. Handlers run without that mutex held, which
 * lets them block or call back into the server.
 */
#include <utility>  // before Asio: Boost 1.74 needs it under C++23

#include "testing/https/server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <list>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

namespace orlix::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using asio::ip::tcp;

Reply Redirect(int status, std::string location) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

std::string UniqueLoopbackAddress(int last) {
  // Picked once per process, so calls differ only in the last part. The ranges are 20 to 219 and 1
  // to 250: draws of 7 and 9 with last 5 give 127.27.10.5.
  static const std::string prefix = [] {
    std::random_device rd;
    return "127." + std::to_string(rd() % 200 + 20) + "." + std::to_string(rd() % 250 + 1) + ".";
  }();
  return prefix + std::to_string(last);
}

// Hands the reply to the waiting request, or parks it in early_ for Bind when none waits yet. Once
// a reply has been delivered, later calls do nothing.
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
  // Outside the lock, since the server's sink takes the server's own mutex.
  sink(std::move(reply));
}

bool Deferred::Holding() const {
  std::lock_guard lock(mu_);
  return sink_ != nullptr;
}

// The other half of Answer: whichever of the two comes second delivers, so their order does not
// matter.
void Deferred::Bind(std::function<void(Reply)> sink) {
  std::unique_ptr<Reply> early;
  {
    std::lock_guard lock(mu_);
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

// A later Answer finds no sink and only parks its reply, instead of calling into a destroyed
// server.
void Deferred::Unbind() {
  std::lock_guard lock(mu_);
  sink_ = nullptr;
}

// A thread per connection, so that a handler may block (a test holding a
// request while it checks what the client does meanwhile) without holding
// up any other connection.
struct TestHttpServer::Impl {
  asio::io_context ioc;
  std::optional<asio::ssl::context> tls;
  tcp::acceptor acceptor{ioc};
  tcp::endpoint local;
  std::thread accept_thread;

  struct Worker {
    std::thread thread;
    // Set under mu as the worker's last act; AcceptLoop then joins the thread.
    bool done = false;
  };

  // Guards the fields from stopping down to deferred.
  mutable std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  Handler fallback;
  std::map<std::string, Handler> routes;
  std::vector<Received> requests;
  // Sockets of running connections, for the destructor to shut down.
  std::set<tcp::socket::native_handle_type> open;
  std::list<Worker> workers;
  std::vector<std::shared_ptr<Deferred>> deferred;

  // Sleeps, unless the server stops first; false when it stops.
  bool Pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    return !cv.wait_for(lock, d, [&] { return stopping; });
  }

  // The handler's answer, or the deferred one once the test gives it; none
  // when the request is never answered.
  std::optional<Reply> Answer(const Received& req) {
    Handler handler;
    {
      std::lock_guard lock(mu);
      // Recorded before the handler runs, so a test can see a request that is still held. The
      // handler is copied out, as its route may be replaced while it runs.
      requests.push_back(req);
      auto it = routes.find(req.path);
      handler = it != routes.end() ? it->second : fallback;
    }
    if (!handler) return Reply{.status = 404, .body = "not found", .contentType = "text/plain"};
    Reply reply = handler(req);
    if (reply.stall) {
      // The connection stays open and silent until the server stops.
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return stopping; });
      return std::nullopt;
    }
    if (auto d = reply.deferred) {
      // Shared, because the sink may outlive this call when the server stops first.
      auto given = std::make_shared<std::optional<Reply>>();
      {
        std::lock_guard lock(mu);
        deferred.push_back(d);
      }
      // Called without mu held: for a reply given early, Bind runs the sink at once, and that
      // locks mu.
      d->Bind([this, given](Reply r) {
        {
          std::lock_guard lock(mu);
          *given = std::move(r);
        }
        cv.notify_all();
      });
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return stopping || given->has_value(); });
      if (!given->has_value()) return std::nullopt;
      return std::move(**given);
    }
    return reply;
  }

  // Writes one answer; false when the connection cannot carry another.
  template <class Stream>
  bool Write(Stream& s, const Reply& reply, bool keep_alive) {
    if (reply.delay.count() > 0 && !Pause(reply.delay)) return false;
    boost::system::error_code ec;
    uint64_t size = reply.generated_size > 0 ? reply.generated_size : reply.body.size();
    // Without a length only closing marks the end of the body, so the connection cannot go on.
    keep_alive = keep_alive && !reply.omit_length;
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                       std::string(http::obsolete_reason(static_cast<http::status>(reply.status))) + "\r\n";
    if (!reply.contentType.empty()) head += "Content-Type: " + reply.contentType + "\r\n";
    for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
    if (reply.chunked) head += "Transfer-Encoding: chunked\r\n";
    else if (!reply.omit_length) head += "Content-Length: " + std::to_string(size) + "\r\n";
    head += keep_alive ? "\r\n" : "Connection: close\r\n\r\n";
    asio::write(s, asio::buffer(head), ec);
    if (ec) return false;
    if (reply.chunked) {
      char hex[32];
      std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(size));
      // The whole body is one chunk: 255 bytes go as ff, the body, then the 0 chunk that ends it.
      std::string body = size > 0 ? std::string(hex) + "\r\n" + reply.body + "\r\n0\r\n\r\n" : "0\r\n\r\n";
      asio::write(s, asio::buffer(body), ec);
      return !ec && keep_alive;
    }
    std::string piece, pattern;
    for (uint64_t sent = 0; sent < size;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(reply.piece, size - sent));
      if (reply.generated_size > 0) {
        // The pattern repeats every 26 bytes: one copy of a longer run.
        if (pattern.size() < n + 26) {
          pattern.resize(n + 26);
          for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = GeneratedByte(i);
        }
        // Starts where the last piece left the pattern: after 1000 bytes the offset is 12, and the
        // 26 spare bytes keep offset plus n inside.
        piece.assign(pattern, static_cast<size_t>(sent % 26), n);
      } else {
        piece = reply.body.substr(static_cast<size_t>(sent), n);
      }
      asio::write(s, asio::buffer(piece), ec);
      if (ec) return false;
      sent += n;
      if (reply.trickle.count() > 0 && sent < size && !Pause(reply.trickle)) return false;
    }
    return keep_alive;
  }

  template <class Stream>
  void Serve(Stream& s) {
    // Lives across requests, as a read may take in the start of the next one.
    beast::flat_buffer buf;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(64 << 20);
      boost::system::error_code ec;
      http::read(s, buf, parser, ec);
      if (ec) return;
      const auto& msg = parser.get();
      Received req;
      req.method = std::string(msg.method_string());
      req.target = std::string(msg.target());
      req.path = req.target.substr(0, req.target.find('?'));
      for (const auto& f : msg) {
        std::string name(f.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Names are lowercased for lookup; of repeated headers the last one stays.
        req.headers[name] = std::string(f.value());
      }
      req.body = msg.body();
      auto reply = Answer(req);
      if (!reply || !Write(s, *reply, msg.keep_alive())) return;
    }
  }

  void Connection(tcp::socket sock) {
    auto fd = sock.native_handle();
    if (tls) {
      asio::ssl::stream<tcp::socket&> s(sock, *tls);
      boost::system::error_code ec;
      s.handshake(asio::ssl::stream_base::server, ec);
      if (!ec) {
        Serve(s);
        // A close_notify, so that a body without a length ends cleanly; this
        // returns when the client closes its end.
        s.shutdown(ec);
      }
    } else {
      Serve(sock);
    }
    // Must come before sock closes at the return: once closed, the number could go to a new
    // socket, which the destructor would then shut down.
    std::lock_guard lock(mu);
    open.erase(fd);
  }

  void AcceptLoop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket sock(ioc);
      acceptor.accept(sock, ec);
      std::lock_guard lock(mu);
      if (stopping) return;
      // The threads of ended connections go, so a long-running server does
      // not gather them.
      for (auto it = workers.begin(); it != workers.end();) {
        if (!it->done) {
          ++it;
          continue;
        }
        // Does not deadlock under mu: done is set with mu held, so seeing it here means the worker
        // needs the lock no more.
        it->thread.join();
        it = workers.erase(it);
      }
      if (ec) continue;
      open.insert(sock.native_handle());
      // A list element, so that &w stays valid while other workers are erased.
      Worker& w = workers.emplace_back();
      w.thread = std::thread([this, &w, s = std::move(sock)]() mutable {
        Connection(std::move(s));
        std::lock_guard lock(mu);
        w.done = true;
      });
    }
  }
};

TestHttpServer::TestHttpServer(std::string cert_pem, std::string key_pem, Handler handler, const std::string& address,
                               uint16_t port)
    : impl_(std::make_unique<Impl>()) {
  impl_->fallback = std::move(handler);
  // No certificate means plain HTTP.
  if (!cert_pem.empty()) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(cert_pem));
    impl_->tls->use_private_key(asio::buffer(key_pem), asio::ssl::context::pem);
  }
  tcp::endpoint ep(asio::ip::make_address(address), port);
  impl_->acceptor.open(ep.protocol());
  // The previous server on a fixed port may have left connections in TIME_WAIT.
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  // Port 0 is resolved by now, and local is set before the thread starts, so Port reads it without
  // a lock.
  impl_->local = impl_->acceptor.local_endpoint();
  impl_->accept_thread = std::thread([this] { impl_->AcceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
  {
    std::lock_guard lock(impl_->mu);
    // Set before the connection below, so the accept it wakes sees it and returns.
    impl_->stopping = true;
    // Wakes workers blocked reading a request that never comes.
    for (auto fd : impl_->open) ::shutdown(fd, 2);
  }
  impl_->cv.notify_all();
  // Unblocks accept: a connection to ourselves.
  {
    boost::system::error_code ec;
    tcp::socket poke(impl_->ioc);
    poke.connect(impl_->local, ec);
  }
  impl_->accept_thread.join();
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
  // Taken out so the joins run without mu, which ending workers need. Unbind follows the joins, as
  // a worker may still bind until then.
  std::list<Impl::Worker> workers;
  std::vector<std::shared_ptr<Deferred>> deferred;
  {
    std::lock_guard lock(impl_->mu);
    workers.swap(impl_->workers);
    deferred.swap(impl_->deferred);
  }
  for (auto& w : workers) w.thread.join();
  for (auto& d : deferred) d->Unbind();
}

// Matches the path without its query; a second call for the same path replaces the first.
void TestHttpServer::Route(std::string path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[std::move(path)] = std::move(handler);
}

void TestHttpServer::Route(std::string path, Reply reply) {
  Route(std::move(path), [reply](const Received&) { return reply; });
}

void TestHttpServer::SetHandler(Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->fallback = std::move(handler);
}

uint16_t TestHttpServer::Port() const { return impl_->local.port(); }

std::string TestHttpServer::Url(std::string_view host, std::string_view path) const {
  return std::string(impl_->tls ? "https://" : "http://") + std::string(host) + ":" + std::to_string(Port()) +
         std::string(path);
}

// Returns a copy, since workers keep appending.
std::vector<Received> TestHttpServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

size_t TestHttpServer::Hits(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  size_t n = 0;
  for (const auto& r : impl_->requests) n += r.path == path;
  return n;
}

}  // namespace orlix::testing
