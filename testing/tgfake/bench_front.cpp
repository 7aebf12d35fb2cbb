/*
 * Serves WebSocket over TLS on a loopback port to measure throughput, counting payload bytes and
 * broken protocol rules. One thread accepts connections and gives each a thread of its own, which
 * does the TLS handshake, answers the upgrade and checks the client's first message. In source
 * mode it then sends one prepared batch until a write fails; otherwise it reads and counts what
 * the client sends. Sessions share the atomic counters, while the lists of sockets and threads let
 * the destructor unblock and join them.
 */
#include "testing/tgfake/bench_front.h"

#include <utility>

#include <boost/asio.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "common/crypto/encoding.h"
#include "common/crypto/hash.h"
#include "testing/tgfake/obfs.h"

namespace orlix::tgfake {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kTlsRing = 1 << 20;
constexpr size_t kSourceFrame = 64 * 1024;
constexpr int kSourceFramesPerWrite = 8;
constexpr uint64_t kMaxFrame = 0x1000000;

// Blocking TLS over an Asio socket through a BIO pair: the socket writes
// never raise SIGPIPE, and whole batches of records go out in one write.
class BlockingTls {
 public:
  // ssl_ takes over the inner end of the pair, used for reading and writing alike; the outer end
  // stays with this class, which is why the destructor frees both ssl_ and outer_.
  BlockingTls(SSL_CTX* ctx, tcp::socket& s) : s_(s), ssl_(SSL_new(ctx)) {
    BIO* inner = nullptr;
    BIO_new_bio_pair(&inner, kTlsRing, &outer_, kTlsRing);
    SSL_set_bio(ssl_, inner, inner);
    SSL_set_accept_state(ssl_);
  }
  ~BlockingTls() {
    SSL_free(ssl_);
    BIO_free(outer_);
  }
  BlockingTls(const BlockingTls&) = delete;
  BlockingTls& operator=(const BlockingTls&) = delete;

  bool Handshake() {
    while (true) {
      int r = SSL_do_handshake(ssl_);
      // OpenSSL may be done while its last handshake bytes still lie in the pair, so they are
      // flushed before success is reported.
      if (r == 1) return Flush();
      if (!Pump(r)) return false;
    }
  }
  // Bytes read, 0 at the end of the stream or on an error.
  size_t Read(uint8_t* p, size_t n) {
    while (true) {
      int r = SSL_read(ssl_, p, static_cast<int>(std::min<size_t>(n, INT_MAX)));
      if (r > 0) return static_cast<size_t>(r);
      if (!Pump(r)) return 0;
    }
  }
  // Returns once everything is handed to the socket, not merely encrypted into the pair.
  bool Write(const uint8_t* p, size_t n) {
    while (n > 0) {
      int r = SSL_write(ssl_, p, static_cast<int>(std::min<size_t>(n, INT_MAX)));
      if (r > 0) {
        p += r;
        n -= static_cast<size_t>(r);
      } else if (!Pump(r)) {
        return false;
      }
    }
    return Flush();
  }

 private:
  // Moves bytes between the socket and the BIO pair for what OpenSSL waits for.
  bool Pump(int r) {
    switch (SSL_get_error(ssl_, r)) {
      case SSL_ERROR_WANT_WRITE:
        return Flush();
      case SSL_ERROR_WANT_READ: {
        // The peer may be waiting for bytes still held here; reading before sending them could
        // block both sides for good.
        if (!Flush()) return false;
        char* space = nullptr;
        // BIO_nwrite0 only shows the free space in the ring; BIO_nwrite below commits the bytes
        // that really arrived.
        int room = BIO_nwrite0(outer_, &space);
        if (room <= 0) return false;
        boost::system::error_code ec;
        size_t got = s_.read_some(asio::buffer(space, static_cast<size_t>(room)), ec);
        if (ec) return false;
        BIO_nwrite(outer_, &space, static_cast<int>(got));
        return true;
      }
      default:
        // Errors left in this thread's queue would mislead the next SSL_get_error.
        ERR_clear_error();
        return false;
    }
  }
  bool Flush() {
    // The ring hands out one contiguous piece at a time, so data that wraps around its end takes
    // more than one turn. Bytes are consumed only after they were written.
    while (BIO_ctrl_pending(outer_) > 0) {
      char* data = nullptr;
      int n = BIO_nread0(outer_, &data);
      if (n <= 0) return false;
      boost::system::error_code ec;
      asio::write(s_, asio::buffer(data, static_cast<size_t>(n)), ec);
      if (ec) return false;
      BIO_nread(outer_, &data, n);
    }
    return true;
  }

  tcp::socket& s_;
  SSL* ssl_;
  BIO* outer_ = nullptr;
};

// Walks the client's frames: checks the rules a client must keep (masked,
// within the size limit), unmasks only the first message, counts the rest.
class FrameWalker {
 public:
  // Takes input cut at any place: left_ above zero means inside a payload, otherwise header bytes
  // are being gathered. It stops for good once bad or closed is set.
  void Feed(const uint8_t* p, size_t n) {
    while (n > 0 && !bad && !closed) {
      if (left_ > 0) {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(left_, n));
        if (data_ && !hello_done) {
          // The mask runs on at_, the place in the frame and not in this input, so a payload split
          // between reads still unmasks correctly: byte 5 uses mask_[1].
          for (size_t i = 0; i < take; ++i) hello.push_back(p[i] ^ mask_[(at_ + i) % 4]);
        } else if (data_) {
          counted += take;
        }
        at_ += take;
        left_ -= take;
        p += take;
        n -= take;
        if (left_ == 0) EndFrame();
        continue;
      }
      head_[have_++] = *p++;
      --n;
      if (have_ < HeaderSize()) continue;
      StartFrame();
    }
  }

  Bytes hello;
  bool hello_done = false;
  uint64_t counted = 0;
  bool bad = false;
  bool closed = false;

 private:
  // Two bytes are needed to learn the length form. With the 4 mask bytes the header is then 6
  // bytes, 8 for code 126 and 14 for code 127, which is the size of head_.
  size_t HeaderSize() const {
    if (have_ < 2) return 2;
    const uint8_t len = head_[1] & 0x7f;
    return 2 + (len == 126 ? 2 : len == 127 ? 8 : 0) + 4;
  }
  void StartFrame() {
    const uint8_t opcode = head_[0] & 0x0f;
    uint64_t len = head_[1] & 0x7f;
    size_t at = 2;
    if (len >= 126) {
      const size_t bytes = len == 126 ? 2 : 8;
      len = 0;
      // The longer forms are big-endian: the bytes 1 and 0 give 256.
      for (size_t i = 0; i < bytes; ++i) len = len << 8 | head_[at + i];
      at += bytes;
    }
    std::copy_n(head_ + at, 4, mask_.begin());
    // The mask bit is required, and a length of exactly kMaxFrame still passes.
    if ((head_[1] & 0x80) == 0 || len > kMaxFrame) bad = true;
    if (opcode == 8) closed = true;
    // Text, binary and continuation frames count as data; payloads of control frames are skipped.
    data_ = opcode <= 2;
    fin_ = (head_[0] & 0x80) != 0;
    left_ = len;
    at_ = 0;
    have_ = 0;
    // An empty frame has no payload byte that would lead Feed to end it.
    if (left_ == 0) EndFrame();
  }
  void EndFrame() {
    // The first message may come in several frames; hello grows until the one with the final bit.
    // Only then are its 64 bytes checked.
    if (!data_ || hello_done || !fin_) return;
    hello_done = true;
    if (hello.size() != 64 || !AcceptRelay(hello)) bad = true;
  }

  uint8_t head_[14];
  size_t have_ = 0;
  uint64_t left_ = 0;
  uint64_t at_ = 0;
  std::array<uint8_t, 4> mask_{};
  bool data_ = false;
  bool fin_ = false;
};

// Proves the upgrade as WebSocket asks: the client's key and the protocol's fixed GUID are hashed
// with SHA-1 and sent back in Base64.
std::string UpgradeResponse(std::string_view head) {
  constexpr std::string_view kKey = "Sec-WebSocket-Key: ";
  std::string key;
  if (size_t at = head.find(kKey); at != std::string_view::npos) {
    at += kKey.size();
    key = std::string(head.substr(at, head.find("\r\n", at) - at));
  }
  const Bytes digest = crypto::Hash(crypto::Digest::kSha1, key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
         crypto::Base64Encode(digest) + "\r\nSec-WebSocket-Protocol: binary\r\n\r\n";
}

// Server frames of kSourceFrame bytes each, unmasked, back to back.
Bytes SourceBatch() {
  // 127 announces an 8-byte length; 65536 fills its last three bytes with 1, 0, 0. The header is
  // 10 bytes, so a batch of eight frames is 8 * 65546 = 524368 bytes and fits kTlsRing.
  Bytes frame = {0x82, 127, 0, 0, 0, 0, 0, static_cast<uint8_t>(kSourceFrame >> 16),
                 static_cast<uint8_t>(kSourceFrame >> 8), static_cast<uint8_t>(kSourceFrame)};
  frame.resize(frame.size() + kSourceFrame, 0x5a);
  Bytes batch;
  for (int i = 0; i < kSourceFramesPerWrite; ++i) batch.insert(batch.end(), frame.begin(), frame.end());
  return batch;
}

}  // namespace

struct BenchWsFront::Impl {
  Impl(const testing::KeyPair& cert, Mode m) : mode(m), ctx(testing::NewServerContext(cert)) {
    acceptor.open(tcp::v4());
    // Port 0 lets the system choose a free port, which Port() reads back.
    acceptor.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor.listen();
    // Started last, for Accept uses the other members.
    accepting = std::thread([this] { Accept(); });
  }

  ~Impl() {
    // Must be set before the connection below, whose only purpose is to wake the blocking accept.
    // With the accept thread joined, no session can be added; shutting the sockets down then ends
    // blocked reads and writes so the sessions can be joined.
    stopping = true;
    boost::system::error_code ec;
    tcp::socket wake(io);
    wake.connect(acceptor.local_endpoint(), ec);
    accepting.join();
    {
      std::lock_guard l(mu);
      for (auto& s : sockets) s.shutdown(tcp::socket::shutdown_both, ec);
    }
    for (auto& t : sessions) t.join();
    SSL_CTX_free(ctx);
  }

  void Accept() {
    while (true) {
      tcp::socket s(io);
      boost::system::error_code ec;
      acceptor.accept(s, ec);
      // Checked before the error, so the waking connection ends the loop and gets no session.
      if (stopping) return;
      if (ec) continue;
      s.set_option(tcp::no_delay(true), ec);
      std::lock_guard l(mu);
      sockets.push_back(std::move(s));
      // A std::list never moves its elements, so the reference stays valid while further sockets
      // are added.
      sessions.emplace_back([this, &sock = sockets.back()] { Session(sock); });
    }
  }

  void Session(tcp::socket& s) {
    // The socket stays in the list after its session, so this shutdown is what tells the client
    // the session is over. Being declared before tls, it runs after tls is gone.
    struct EndOnExit {
      tcp::socket& s;
      ~EndOnExit() {
        boost::system::error_code ec;
        s.shutdown(tcp::socket::shutdown_both, ec);
      }
    } end_on_exit{s};
    BlockingTls tls(ctx, s);
    if (!tls.Handshake()) return;
    std::vector<uint8_t> buf(256 * 1024);
    std::string head;
    size_t end = std::string::npos;
    while (end == std::string::npos) {
      size_t n = tls.Read(buf.data(), buf.size());
      if (n == 0 || head.size() > 16384) return;
      head.append(reinterpret_cast<const char*>(buf.data()), n);
      end = head.find("\r\n\r\n");
    }
    const std::string response = UpgradeResponse(head);
    if (!tls.Write(reinterpret_cast<const uint8_t*>(response.data()), response.size())) return;

    FrameWalker walker;
    // The read that completed the request may already hold the first frames; whatever follows the
    // blank line goes to the walker.
    walker.Feed(reinterpret_cast<const uint8_t*>(head.data()) + end + 4, head.size() - end - 4);
    while (!walker.hello_done && !walker.bad) {
      size_t n = tls.Read(buf.data(), buf.size());
      if (n == 0) return;
      walker.Feed(buf.data(), n);
    }
    if (walker.bad) {
      ++violations;
      return;
    }
    if (mode == Mode::kSource) {
      const Bytes batch = SourceBatch();
      while (tls.Write(batch.data(), batch.size())) bytes += kSourceFrame * kSourceFramesPerWrite;
      return;
    }
    uint64_t counted = walker.counted;
    // Payload may have arrived in the same read as the first message. It is added here, and the
    // loop then adds only the growth: from 100 to 250 adds 150.
    bytes += counted;
    while (!walker.bad && !walker.closed) {
      size_t n = tls.Read(buf.data(), buf.size());
      if (n == 0) break;
      walker.Feed(buf.data(), n);
      bytes += walker.counted - counted;
      counted = walker.counted;
    }
    if (walker.bad) ++violations;
  }

  const Mode mode;
  SSL_CTX* ctx;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::atomic<bool> stopping{false};
  std::atomic<uint64_t> bytes{0};
  std::atomic<int> violations{0};
  std::mutex mu;
  std::list<tcp::socket> sockets;
  std::list<std::thread> sessions;
  std::thread accepting;
};

BenchWsFront::BenchWsFront(testing::KeyPair cert, Mode mode) : impl_(std::make_unique<Impl>(cert, mode)) {}
BenchWsFront::~BenchWsFront() = default;
int BenchWsFront::Port() const { return impl_->acceptor.local_endpoint().port(); }
uint64_t BenchWsFront::PayloadBytes() const { return impl_->bytes; }
int BenchWsFront::Violations() const { return impl_->violations; }

}  // namespace orlix::tgfake
