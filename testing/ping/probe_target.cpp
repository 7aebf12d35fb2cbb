/*
 * Serves canned HTTP answers over blocking sockets, with one thread accepting and one more for
 * each connection. The constructor binds, listens and starts the accept loop, which hands each
 * socket to Serve to read requests and answer them. One mutex guards the counters, recorded
 * requests, hook, socket list and stop flag, since the test's thread uses them while connections
 * run. The destructor has to unblock the reads and the accept before it can join the threads.
 */
#include "testing/ping/probe_target.h"

#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace orlix::ping {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct ProbeTarget::Impl {
  // This and body_bytes are set before the accept thread starts and not changed afterwards, so
  // Serve reads them without the lock.
  Behaviour behaviour;
  size_t body_bytes = 0;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread accept_thread;
  std::mutex mu;
  bool stopping = false;
  // Keeps accepted sockets until destruction, so that the destructor can end a blocked read by
  // shutting them down.
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  std::vector<std::thread> conn_threads;
  std::function<void(int, int)> hook;
  std::vector<std::string> requests;
  int accepted = 0, open = 0, max_open = 0;

  void Serve(std::shared_ptr<tcp::socket> s, int index) {
    boost::system::error_code ec;
    asio::streambuf buf;
    for (int request = 0;; ++request) {
      size_t n = asio::read_until(*s, buf, "\r\n\r\n", ec);
      if (ec) break;
      std::string head(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + static_cast<long>(n));
      // read_until may read past the blank line; only the first n bytes are dropped, and the rest
      // begins the next request.
      buf.consume(n);
      std::function<void(int, int)> h;
      {
        std::lock_guard lock(mu);
        requests.push_back(head);
        // Copied under the lock but called outside it, so a hook may call Accepted() or
        // BeforeAnswer() without deadlocking.
        h = hook;
      }
      // Comes before the stall check and the hook: a GET is answered even under kStall, and no
      // hook runs for it.
      if (head.starts_with("GET ")) {
        std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_bytes) + "\r\n\r\n" +
                             std::string(body_bytes, 'b');
        asio::write(*s, asio::buffer(answer), ec);
        if (ec) break;
        continue;
      }
      if (behaviour == Behaviour::kStall) continue;
      if (h) h(index, request);
      std::string answer;
      switch (behaviour) {
        case Behaviour::kClose: answer = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"; break;
        case Behaviour::kHttp10: answer = "HTTP/1.0 204 No Content\r\nContent-Length: 0\r\n\r\n"; break;
        default: answer = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nDate: Sun, 20 Dec 2026 10:00:00 GMT\r\n\r\n";
      }
      asio::write(*s, asio::buffer(answer), ec);
      if (ec || behaviour == Behaviour::kDropAfterFirst || behaviour == Behaviour::kClose) break;
    }
    // `sockets` still holds this socket, so returning would not close it; the shutdown is what
    // shows the peer the end.
    s->shutdown(tcp::socket::shutdown_both, ec);
    std::lock_guard lock(mu);
    --open;
  }

  void AcceptLoop() {
    for (int index = 0;; ++index) {
      auto s = std::make_shared<tcp::socket>(io);
      boost::system::error_code ec;
      acceptor.accept(*s, ec);
      std::lock_guard lock(mu);
      // Tested before `ec` and the counters, so the destructor's wake-up connection ends the loop
      // uncounted.
      if (stopping) return;
      if (ec) continue;
      ++accepted;
      max_open = std::max(max_open, ++open);
      sockets.push_back(s);
      conn_threads.emplace_back([this, s, index] { Serve(s, index); });
    }
  }
};

ProbeTarget::ProbeTarget(Behaviour behaviour, size_t get_body_bytes) : impl_(std::make_unique<Impl>()) {
  impl_->behaviour = behaviour;
  impl_->body_bytes = get_body_bytes;
  // Port 0 lets the system pick a free one, read back below once bound.
  tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(at.protocol());
  impl_->acceptor.bind(at);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([this] { impl_->AcceptLoop(); });
}

ProbeTarget::~ProbeTarget() {
  {
    // The flag and the shutdowns share one lock, so no socket can join the list after this sweep.
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    boost::system::error_code ec;
    for (auto& s : impl_->sockets) s->shutdown(tcp::socket::shutdown_both, ec);
  }
  // A connection of our own wakes the blocked accept.
  {
    asio::io_context io;
    tcp::socket wake(io);
    boost::system::error_code ec;
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  }
  // Joined first: after it nothing adds to conn_threads, so the loop below needs no lock.
  impl_->accept_thread.join();
  for (auto& t : impl_->conn_threads) t.join();
}

void ProbeTarget::BeforeAnswer(std::function<void(int, int)> hook) {
  std::lock_guard lock(impl_->mu);
  impl_->hook = std::move(hook);
}

int ProbeTarget::Accepted() {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}

int ProbeTarget::Open() {
  std::lock_guard lock(impl_->mu);
  return impl_->open;
}

int ProbeTarget::MaxOpen() {
  std::lock_guard lock(impl_->mu);
  return impl_->max_open;
}

std::vector<std::string> ProbeTarget::Requests() {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

}  // namespace orlix::ping
