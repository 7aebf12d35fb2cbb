#pragma once
// The traffic of the engine benchmarks: applications that speak HTTP to a
// web server by name, as browsers do, so that the client under test sniffs
// and routes them as it does a user's connections.
//
// The server (WebSink) answers four requests on a connection, one after
// another:
//   GET /download/N         -> N bytes of body
//   POST /upload            -> reads the body (Content-Length), then a short answer
//   GET /idle               -> nothing: holds the connection open and silent
//   GET /                   -> a short answer (time to first byte)
// The application side is blocking and runs on the benchmark's own threads.

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <utility>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace orlix::bench {

namespace web {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
}  // namespace web

// The name the applications ask for; each benchmark makes it resolve to the
// sink for the client under test and for the server.
inline constexpr const char* kSinkHost = "bench.test";

class WebSink {
 public:
  // Listens on `listen` (port chosen by the system) with `threads` threads.
  // With `own_namespace` the threads live in a network namespace made for
  // them (needs root); NamespaceThread() names it for nsenter.
  WebSink(const web::asio::ip::address& listen, int threads, bool own_namespace = false) {
    std::promise<bool> ready;
    auto started = ready.get_future();
    main_ = std::thread([this, listen, threads, own_namespace, &ready] {
      if (own_namespace && unshare(CLONE_NEWNET) != 0) return ready.set_value(false);
      tid_ = gettid();
      // Bound later for a namespace of its own, whose addresses do not exist yet.
      acceptor_.emplace(io_);
      listen_ = listen;
      ready.set_value(true);
      // Threads started here share this thread's namespace.
      std::vector<std::thread> more;
      for (int i = 1; i < threads; ++i) more.emplace_back([this] { io_.run(); });
      io_.run();
      for (auto& t : more) t.join();
    });
    ok_ = started.get();
  }
  ~WebSink() {
    work_.reset();
    io_.stop();
    main_.join();
  }
  WebSink(const WebSink&) = delete;
  WebSink& operator=(const WebSink&) = delete;

  bool Ok() const { return ok_; }
  pid_t NamespaceThread() const { return tid_; }

  // Starts listening (once the namespace's addresses are up); returns the port.
  uint16_t Listen() {
    std::promise<uint16_t> port;
    auto f = port.get_future();
    web::asio::post(io_, [this, &port] {
      boost::system::error_code ec;
      web::tcp::endpoint at(listen_, 0);
      acceptor_->open(at.protocol(), ec);
      if (!ec) acceptor_->bind(at, ec);
      if (!ec) acceptor_->listen(web::asio::socket_base::max_listen_connections, ec);
      if (ec) return port.set_value(0);
      web::asio::co_spawn(io_, Accept(), web::asio::detached);
      port.set_value(acceptor_->local_endpoint().port());
    });
    return f.get();
  }

  // Connections now held by GET /idle.
  int Idle() const { return idle_.load(); }

 private:
  web::asio::awaitable<void> Accept() {
    while (true) {
      boost::system::error_code ec;
      web::tcp::socket s = co_await acceptor_->async_accept(web::asio::redirect_error(web::asio::use_awaitable, ec));
      if (ec) co_return;
      s.set_option(web::tcp::no_delay(true), ec);
      web::asio::co_spawn(io_, Serve(std::move(s)), web::asio::detached);
    }
  }

  static std::optional<uint64_t> NumberAfter(const std::string& head, const char* key) {
    size_t at = head.find(key);
    if (at == std::string::npos) return std::nullopt;
    return std::strtoull(head.c_str() + at + std::strlen(key), nullptr, 10);
  }

  web::asio::awaitable<void> Serve(web::tcp::socket s) {
    using web::asio::use_awaitable;
    // Only transfers take a buffer: a thousand idle connections take none.
    std::vector<uint8_t> buf;
    web::asio::streambuf in;
    try {
      while (true) {
        size_t n = co_await web::asio::async_read_until(s, in, "\r\n\r\n", use_awaitable);
        std::string head(web::asio::buffers_begin(in.data()), web::asio::buffers_begin(in.data()) + static_cast<long>(n));
        in.consume(n);
        if (head.starts_with("GET /download/")) {
          uint64_t size = NumberAfter(head, "GET /download/").value_or(0);
          std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
          co_await web::asio::async_write(s, web::asio::buffer(answer), use_awaitable);
          buf.resize(kBuffer, 0x5a);
          for (uint64_t sent = 0; sent < size;) {
            size_t part = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - sent));
            co_await web::asio::async_write(s, web::asio::buffer(buf.data(), part), use_awaitable);
            sent += part;
          }
        } else if (head.starts_with("POST /upload")) {
          uint64_t size = NumberAfter(head, "Content-Length: ").value_or(0);
          uint64_t got = std::min<uint64_t>(in.size(), size);
          in.consume(static_cast<size_t>(got));
          buf.resize(kBuffer);
          while (got < size) got += co_await s.async_read_some(web::asio::buffer(buf), use_awaitable);
          co_await web::asio::async_write(s, web::asio::buffer(std::string_view(kShortAnswer)), use_awaitable);
        } else if (head.starts_with("GET /idle")) {
          ++idle_;
          uint8_t b;
          boost::system::error_code ec;
          co_await s.async_read_some(web::asio::buffer(&b, 1), web::asio::redirect_error(use_awaitable, ec));
          --idle_;
          co_return;
        } else {
          co_await web::asio::async_write(s, web::asio::buffer(std::string_view(kShortAnswer)), use_awaitable);
        }
      }
    } catch (const std::exception&) {
    }
  }

  static constexpr size_t kBuffer = 256 * 1024;
  static constexpr const char* kShortAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

  web::asio::io_context io_;
  web::asio::executor_work_guard<web::asio::io_context::executor_type> work_ = web::asio::make_work_guard(io_);
  std::optional<web::tcp::acceptor> acceptor_;
  web::asio::ip::address listen_;
  std::atomic<int> idle_{0};
  std::thread main_;
  pid_t tid_ = 0;
  bool ok_ = false;
};

// ---- the application side (blocking)

// A SOCKS5 CONNECT to host:port by name, as a browser with remote name
// resolution asks; the socket then carries the connection.
inline void SocksConnect(web::tcp::socket& s, uint16_t socks_port, const std::string& host, uint16_t port) {
  s.connect(web::tcp::endpoint(web::asio::ip::make_address("127.0.0.1"), socks_port));
  s.set_option(web::tcp::no_delay(true));
  uint8_t greeting[] = {5, 1, 0};
  web::asio::write(s, web::asio::buffer(greeting));
  uint8_t choice[2];
  web::asio::read(s, web::asio::buffer(choice));
  if (choice[0] != 5 || choice[1] != 0) throw std::runtime_error("socks: no method accepted");
  std::vector<uint8_t> req = {5, 1, 0, 3, static_cast<uint8_t>(host.size())};
  req.insert(req.end(), host.begin(), host.end());
  req.push_back(static_cast<uint8_t>(port >> 8));
  req.push_back(static_cast<uint8_t>(port));
  web::asio::write(s, web::asio::buffer(req));
  uint8_t rep[4];
  web::asio::read(s, web::asio::buffer(rep));
  if (rep[1] != 0) throw std::runtime_error("socks: connect refused");
  size_t rest = rep[3] == 1 ? 4 + 2 : rep[3] == 4 ? 16 + 2 : 0;
  if (rep[3] == 3) {
    uint8_t len;
    web::asio::read(s, web::asio::buffer(&len, 1));
    rest = len + 2u;
  }
  std::vector<uint8_t> bound(rest);
  web::asio::read(s, web::asio::buffer(bound));
}

// Reads an answer's head and returns how many body bytes came with it.
inline size_t ReadAnswerHead(web::tcp::socket& s, std::vector<uint8_t>& buf) {
  size_t have = 0;
  while (true) {
    have += s.read_some(web::asio::buffer(buf.data() + have, buf.size() - have));
    std::string_view seen(reinterpret_cast<const char*>(buf.data()), have);
    size_t end = seen.find("\r\n\r\n");
    if (end != std::string_view::npos) {
      if (!seen.starts_with("HTTP/1.1 200")) throw std::runtime_error("web: the server did not answer 200");
      return have - (end + 4);
    }
    if (have == buf.size()) throw std::runtime_error("web: answer head too long");
  }
}

inline std::string RequestHead(const std::string& line, const std::string& extra = "") {
  return line + " HTTP/1.1\r\nHost: " + kSinkHost + "\r\nUser-Agent: orlix-bench\r\n" + extra + "\r\n";
}

// GET /download/bytes and reads the whole body.
inline void Download(web::tcp::socket& s, uint64_t bytes) {
  web::asio::write(s, web::asio::buffer(RequestHead("GET /download/" + std::to_string(bytes))));
  std::vector<uint8_t> buf(256 * 1024);
  for (uint64_t got = ReadAnswerHead(s, buf); got < bytes;) got += s.read_some(web::asio::buffer(buf));
}

// POST /upload with `bytes` of body, then waits for the answer.
inline void Upload(web::tcp::socket& s, uint64_t bytes) {
  web::asio::write(s, web::asio::buffer(RequestHead("POST /upload", "Content-Length: " + std::to_string(bytes) + "\r\n")));
  std::vector<uint8_t> buf(256 * 1024, 0xa5);
  for (uint64_t sent = 0; sent < bytes;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), bytes - sent));
    web::asio::write(s, web::asio::buffer(buf.data(), n));
    sent += n;
  }
  ReadAnswerHead(s, buf);
}

// GET / up to the answer's first byte.
inline void FirstByte(web::tcp::socket& s) {
  web::asio::write(s, web::asio::buffer(RequestHead("GET /")));
  uint8_t b;
  web::asio::read(s, web::asio::buffer(&b, 1));
}

// GET /idle: the connection then stays open and silent.
inline void GoIdle(web::tcp::socket& s) { web::asio::write(s, web::asio::buffer(RequestHead("GET /idle"))); }

}  // namespace orlix::bench
