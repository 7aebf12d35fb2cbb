#include <utility>

#include "testing/https/server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

namespace orlix::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using asio::ip::tcp;

ServedReply Redirect(int status, std::string location) {
  ServedReply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

struct TestHttpServer::Impl {
  asio::io_context ioc;
  std::optional<asio::ssl::context> tls;
  tcp::acceptor acceptor{ioc};
  uint16_t port = 0;
  std::thread accept_thread;

  mutable std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  std::map<std::string, Handler> routes;
  std::vector<ServedRequest> requests;
  std::set<tcp::socket::native_handle_type> open;
  std::vector<std::thread> workers;

  // Sleeps, unless the server stops first; false when it stops.
  bool Pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    return !cv.wait_for(lock, d, [&] { return stopping; });
  }

  template <class Stream>
  void Serve(Stream& s) {
    beast::flat_buffer buf;
    http::request_parser<http::string_body> parser;
    parser.body_limit(64 << 20);
    boost::system::error_code ec;
    http::read(s, buf, parser, ec);
    if (ec) return;
    const auto& msg = parser.get();
    ServedRequest req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    req.path = req.target.substr(0, req.target.find('?'));
    for (const auto& f : msg) {
      std::string name(f.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      req.headers[name] = std::string(f.value());
    }
    req.body = msg.body();
    Handler handler;
    {
      std::lock_guard lock(mu);
      requests.push_back(req);
      auto it = routes.find(req.path);
      if (it != routes.end()) handler = it->second;
    }
    ServedReply reply;
    if (handler) {
      reply = handler(req);
    } else {
      reply.status = 404;
      reply.body = "not found";
    }
    if (reply.stall) {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return stopping; });
      return;
    }
    if (reply.delay.count() > 0 && !Pause(reply.delay)) return;
    uint64_t size = reply.generated_size > 0 ? reply.generated_size : reply.body.size();
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                       std::string(http::obsolete_reason(static_cast<http::status>(reply.status))) + "\r\n";
    for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
    if (!reply.omit_length) head += "Content-Length: " + std::to_string(size) + "\r\n";
    head += "Connection: close\r\n\r\n";
    asio::write(s, asio::buffer(head), ec);
    if (ec) return;
    std::string piece, pattern;
    for (uint64_t sent = 0; sent < size;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(reply.piece, size - sent));
      if (reply.generated_size > 0) {
        // The pattern repeats every 26 bytes: one copy of a longer run.
        if (pattern.size() < n + 26) {
          pattern.resize(n + 26);
          for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = GeneratedByte(i);
        }
        piece.assign(pattern, static_cast<size_t>(sent % 26), n);
      } else {
        piece = reply.body.substr(static_cast<size_t>(sent), n);
      }
      asio::write(s, asio::buffer(piece), ec);
      if (ec) return;
      sent += n;
      if (reply.trickle.count() > 0 && sent < size && !Pause(reply.trickle)) return;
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
      if (ec) continue;
      open.insert(sock.native_handle());
      workers.emplace_back([this, s = std::move(sock)]() mutable { Connection(std::move(s)); });
    }
  }
};

TestHttpServer::TestHttpServer(std::string cert_pem, std::string key_pem) : impl_(std::make_unique<Impl>()) {
  if (!cert_pem.empty()) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(cert_pem));
    impl_->tls->use_private_key(asio::buffer(key_pem), asio::ssl::context::pem);
  }
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([this] { impl_->AcceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    // Wakes workers blocked reading a request that never comes.
    for (auto fd : impl_->open) ::shutdown(fd, 2);
  }
  impl_->cv.notify_all();
  // Unblocks accept: a connection to ourselves.
  {
    boost::system::error_code ec;
    tcp::socket poke(impl_->ioc);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), impl_->port), ec);
  }
  impl_->accept_thread.join();
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->mu);
    workers.swap(impl_->workers);
  }
  for (auto& t : workers) t.join();
}

void TestHttpServer::Route(std::string path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[std::move(path)] = std::move(handler);
}

void TestHttpServer::Route(std::string path, ServedReply reply) {
  Route(std::move(path), [reply](const ServedRequest&) { return reply; });
}

uint16_t TestHttpServer::Port() const { return impl_->port; }

std::string TestHttpServer::Url(std::string_view host, std::string_view path) const {
  return std::string(impl_->tls ? "https://" : "http://") + std::string(host) + ":" + std::to_string(impl_->port) +
         std::string(path);
}

std::vector<ServedRequest> TestHttpServer::Requests() const {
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
