/*
 * Serves downloads of a requested size on a loopback port at a limited rate, over plain TCP or
 * TLS. One thread accepts connections and gives each its own thread, which answers a single
 * request and shuts the socket. All connections draw on one token bucket, so the rate limits the
 * server as a whole and not each client. Status, drop and the request count are atomics, so they
 * can be used while those threads run. Destruction ends the accept thread first and then the
 * connections, so no thread outlives Impl.
 */
#include <utility>  // before Asio: Boost 1.74 needs it under C++23

#include "testing/backend/download_server.h"

#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

namespace orlix::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Steady = std::chrono::steady_clock;

// Must not exceed kBurst: credit is capped there, so a larger claim could never be met.
constexpr size_t kPiece = 16 << 10;
// What the pacing lets through at once after a pause.
constexpr uint64_t kBurst = 64 << 10;

}  // namespace

struct DownloadServer::Impl {
  const uint64_t rate;
  asio::io_context io;
  std::optional<asio::ssl::context> tls;
  // Port 0 lets the system pick a free port, which Port() reads back. The acceptor is built from
  // `io`, so `io` must be declared before it.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::atomic<bool> stopping{false};
  // 0 means downloads are served normally; any other value is sent as the status of an empty
  // answer.
  std::atomic<int> status{0};
  std::atomic<bool> drop{false};
  std::atomic<int> requests{0};
  std::thread acceptThread;

  std::mutex mu;  // guards the pacing and the connection list
  // A token bucket: credit grows at `rate` up to kBurst, so an idle server
  // (between two speed tests, say) saves no more than one burst.
  std::optional<Steady::time_point> last;
  double credit = kBurst;
  std::list<std::pair<std::shared_ptr<tcp::socket>, std::thread>> conns;

  explicit Impl(uint64_t r) : rate(r) {}

  // Waits until the link has room for `n` more bytes.
  bool Claim(size_t n) {
    for (;;) {
      Steady::duration wait;
      {
        std::lock_guard lock(mu);
        auto now = Steady::now();
        // The first claim has no earlier time to measure from and starts with the full burst as
        // credit.
        if (last) {
          credit = std::min<double>(kBurst, credit + std::chrono::duration<double>(now - *last).count() *
                                                         static_cast<double>(rate));
        }
        last = now;
        if (static_cast<double>(n) <= credit) {
          credit -= static_cast<double>(n);
          return true;
        }
        // The time the missing credit takes to grow: for a 16384-byte claim with 4096 in credit at
        // 122880 bytes per second, 12288 / 122880 = 0.1 s.
        wait = std::chrono::duration_cast<Steady::duration>(
            std::chrono::duration<double>((static_cast<double>(n) - credit) / static_cast<double>(rate)));
      }
      if (stopping) return false;
      // Sleeping at most 50 ms at a time lets a long wait notice `stopping` soon. The loop then
      // claims again, as another connection may have taken the credit meanwhile.
      std::this_thread::sleep_for(std::min<Steady::duration>(wait, std::chrono::milliseconds(50)));
    }
  }

  template <class Stream>
  void Serve(Stream& s) {
    boost::system::error_code ec;
    asio::streambuf head;
    asio::read_until(s, head, "\r\n\r\n", ec);
    if (ec) return;
    // Counted before the status is looked at, so refused requests count too, while dropped
    // connections and failed handshakes do not.
    ++requests;
    std::string text(asio::buffers_begin(head.data()), asio::buffers_end(head.data()));
    std::string line = text.substr(0, text.find("\r\n"));
    uint64_t size = 0;
    // A request line such as "GET /file?bytes=100000 HTTP/1.1" gives 100000, as stoull stops at
    // the first character that is not a digit. Without "bytes=" the size stays 0 and the answer
    // has an empty body.
    if (auto at = line.find("bytes="); at != std::string::npos) size = std::stoull(line.substr(at + 6));
    if (int st = status.load(); st != 0) {
      std::string answer = "HTTP/1.1 " + std::to_string(st) + " Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      asio::write(s, asio::buffer(answer), ec);
      return;
    }
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                         std::to_string(size) + "\r\nConnection: close\r\n\r\n";
    asio::write(s, asio::buffer(answer), ec);
    const std::string piece(kPiece, 'x');
    for (uint64_t sent = 0; sent < size && !ec;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, size - sent));
      if (!Claim(n)) return;
      asio::write(s, asio::buffer(piece.data(), n), ec);
      sent += n;
    }
  }

  void Connection(std::shared_ptr<tcp::socket> sock) {
    // Returns before reading or writing, and the calling thread then shuts the socket, so the
    // client sees a connection that closes without an answer.
    if (drop) return;
    if (!tls) {
      Serve(*sock);
      return;
    }
    // The TLS stream only refers to the socket, which stays owned by the shared pointer so the
    // destructor can shut it down.
    asio::ssl::stream<tcp::socket&> s(*sock, *tls);
    boost::system::error_code ec;
    s.handshake(asio::ssl::stream_base::server, ec);
    if (!ec) Serve(s);
  }

  void Accept() {
    for (;;) {
      auto sock = std::make_shared<tcp::socket>(io);
      boost::system::error_code ec;
      acceptor.accept(*sock, ec);
      // `stopping` is checked after a successful accept too, because the destructor's wake-up
      // arrives as an ordinary connection.
      if (ec || stopping) return;
      std::lock_guard lock(mu);
      // Entries stay here after their connection has ended; their threads are joined in the
      // destructor.
      conns.emplace_back(sock, std::thread([this, sock] {
                           Connection(sock);
                           boost::system::error_code ignored;
                           sock->shutdown(tcp::socket::shutdown_both, ignored);
                         }));
    }
  }
};

DownloadServer::DownloadServer(uint64_t bytesPerSecond, std::string certChainPem, std::string keyPem)
    : impl_(std::make_unique<Impl>(bytesPerSecond)) {
  // An empty chain selects plain TCP, and keyPem is then ignored.
  if (!certChainPem.empty()) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(certChainPem));
    impl_->tls->use_private_key(asio::buffer(keyPem), asio::ssl::context::pem);
  }
  // Started last, because connection threads read `tls` without a lock and it must not change once
  // they can exist.
  impl_->acceptThread = std::thread([this] { impl_->Accept(); });
}

DownloadServer::~DownloadServer() {
  // Set before the wake-up connection, so that the accept it completes sees the flag and the loop
  // ends.
  impl_->stopping = true;
  {
    // A blocking accept ignores a close from another thread: wake it.
    tcp::socket wake(impl_->io);
    boost::system::error_code ec;
    wake.connect(impl_->acceptor.local_endpoint(), ec);
  }
  impl_->acceptThread.join();
  std::list<std::pair<std::shared_ptr<tcp::socket>, std::thread>> conns;
  {
    std::lock_guard lock(impl_->mu);
    // Taken out under the lock but joined without it, since a connection thread may need `mu` in
    // Claim to finish.
    conns.swap(impl_->conns);
  }
  for (auto& [sock, thread] : conns) {
    boost::system::error_code ec;
    // Unblocks a thread waiting to read from or write to its client; without this the join could
    // hang.
    sock->shutdown(tcp::socket::shutdown_both, ec);
    thread.join();
  }
}

uint16_t DownloadServer::Port() const { return impl_->acceptor.local_endpoint().port(); }
void DownloadServer::SetStatus(int status) { impl_->status = status; }
void DownloadServer::SetDrop(bool drop) { impl_->drop = drop; }
int DownloadServer::Requests() const { return impl_->requests; }

}  // namespace orlix::testing
