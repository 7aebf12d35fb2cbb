/*
 * Serves HTTP from one thread that runs all the socket work. Accept makes a connection object per
 * client, which loops from Read to Answer and back while the client keeps the connection alive;
 * Answer either asks the handler for a reply or streams a generated download piece by piece. The
 * handler runs on that same thread, so one that blocks holds up the other connections too. A
 * pending operation holds a shared pointer to its connection, which lives until none is left.
 */
#include <utility>  // before Asio: Boost 1.74 needs it under C++23

#include "testing/devbackend/site_server.h"

#include <charconv>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "testing/devbackend/request.h"

namespace orlix::devbackend {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr size_t kPiece = 64 << 10;

// "bytes=N" of a download's query, or nothing when absent or too large.
std::optional<uint64_t> DownloadSize(const std::string& target) {
  size_t q = target.find('?');
  std::string value = QueryValue(q == std::string::npos ? "" : std::string_view(target).substr(q + 1), "bytes");
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // The whole value must be digits: "12x" stops early and "-1" does not parse, so both give
  // nothing. 67108864 is the largest size accepted.
  if (value.empty() || ec != std::errc() || end != value.data() + value.size() || n > kMaxDownload) return std::nullopt;
  return n;
}

}  // namespace

struct SiteServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  Handler handler;
  std::thread thread;

  struct Conn : std::enable_shared_from_this<Conn> {
    Impl& srv;
    tcp::socket socket;
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    std::string piece;
    uint64_t left = 0;

    Conn(Impl& s, tcp::socket sock) : srv(s), socket(std::move(sock)) {}

    void Read() {
      // Cleared so nothing of the previous request stays; buf is kept, as it may already hold the
      // start of the next one.
      req = {};
      http::async_read(socket, buf, req, [self = shared_from_this()](beast::error_code ec, size_t) {
        if (!ec) self->Answer();
      });
    }

    void Answer() {
      std::string target(req.target());
      // Exactly /__down, or /__down with a query; "/__download" has an l at index 7 and goes to
      // the handler.
      if (target.starts_with("/__down") && (target.size() == 7 || target[7] == '?')) return Download(target);
      beast::error_code ec;
      auto peer = socket.remote_endpoint(ec);
      testing::Reply reply =
          srv.handler({std::string(req.method_string()), target, req.body(), ec ? "" : peer.address().to_string()});
      // Shared, since the write only refers to the response: the completion handler holds it until
      // the last byte is out.
      auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(reply.status), 11);
      res->set(http::field::content_type, reply.contentType);
      res->set(http::field::cache_control, "no-store");
      res->keep_alive(req.keep_alive());
      res->body() = std::move(reply.body);
      // Comes after the body is set, because Content-Length is taken from it.
      res->prepare_payload();
      if (req.method() != http::verb::head) return Send(res);
      // The length the body would have, and no body.
      auto sr = std::make_shared<http::response_serializer<http::string_body>>(*res);
      http::async_write_header(socket, *sr, [self = shared_from_this(), res, sr](beast::error_code ec, size_t) {
        if (ec) return;
        if (res->keep_alive()) self->Read();
        else self->socket.shutdown(tcp::socket::shutdown_both, ec);
      });
    }

    template <class Res>
    void Send(std::shared_ptr<Res> res) {
      http::async_write(socket, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
        if (ec) return;
        if (res->keep_alive()) self->Read();
        else self->socket.shutdown(tcp::socket::shutdown_both, ec);
      });
    }

    // The body is made while it is sent, so large downloads cost no memory.
    void Download(const std::string& target) {
      auto n = DownloadSize(target);
      if (!n) {
        auto res = std::make_shared<http::response<http::string_body>>(http::status::bad_request, 11);
        res->body() = "bytes=N, at most 64 MiB";
        res->keep_alive(req.keep_alive());
        res->prepare_payload();
        return Send(res);
      }
      auto res = std::make_shared<http::response<http::empty_body>>(http::status::ok, 11);
      res->set(http::field::content_type, "application/octet-stream");
      res->set(http::field::cache_control, "no-store");
      res->content_length(*n);
      res->keep_alive(req.keep_alive());
      // A HEAD gets the same Content-Length, but with nothing left NextPiece ends the exchange at
      // once.
      left = req.method() == http::verb::head ? 0 : *n;
      piece.assign(kPiece, 'o');
      auto sr = std::make_shared<http::response_serializer<http::empty_body>>(*res);
      http::async_write_header(socket, *sr, [self = shared_from_this(), res, sr](beast::error_code ec, size_t) {
        if (!ec) self->NextPiece(res->keep_alive());
      });
    }

    void NextPiece(bool keepAlive) {
      if (left == 0) {
        if (keepAlive) return Read();
        beast::error_code ec;
        socket.shutdown(tcp::socket::shutdown_both, ec);
        return;
      }
      // For 100000 bytes this sends 65536, then 34464, then finds left at 0 and reads the next
      // request or closes. One write is in flight at a time, so piece can be reused.
      size_t n = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
      asio::async_write(socket, asio::buffer(piece.data(), n), [self = shared_from_this(), keepAlive](beast::error_code ec, size_t sent) {
        if (ec) return;
        self->left -= sent;
        self->NextPiece(keepAlive);
      });
    }
  };

  void Accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket sock) {
      if (ec) return;
      std::make_shared<Conn>(*this, std::move(sock))->Read();
      Accept();
    });
  }
};

SiteServer::SiteServer(Handler handler, const std::string& address, uint16_t port) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  tcp::endpoint ep(asio::ip::make_address(address), port);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  // Queued before the thread starts: run() returns at once when it has no work.
  impl_->Accept();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

SiteServer::~SiteServer() {
  // Stops without waiting for transfers in progress; the join comes before impl_ goes, as the
  // completion handlers on that thread use it.
  impl_->io.stop();
  impl_->thread.join();
}

uint16_t SiteServer::Port() const { return impl_->acceptor.local_endpoint().port(); }

}  // namespace orlix::devbackend
