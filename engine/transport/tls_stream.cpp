#include "engine/transport/tls_stream.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <string_view>

#include "common/crypto/encoding.h"
#include "engine/core/address.h"
#include "engine/core/deadline.h"
#include "engine/transport/send_queue.h"
#include "engine/transport/tls13_stream.h"
#include "common/net/tls_trust.h"

namespace orlix::engine::transport {

namespace {

// Several records per read while bytes flow; nothing while quiet.
constexpr size_t kSocketRead = 64 * 1024;

struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

// What OpenSSL reads from and writes to: plain byte queues of ours, so no
// copy into a mem BIO and no wipe of its storage on every burst.
struct Queues {
  std::unique_ptr<uint8_t[]> in;  // socket bytes not yet taken by OpenSSL
  size_t in_begin = 0, in_end = 0;
  explicit Queues(tcp::socket& socket) : out(socket) {}
  SendQueue out;  // records not yet sent
};

int QueueWrite(BIO* b, const char* data, int len) {
  auto* q = static_cast<Queues*>(BIO_get_data(b));
  std::memcpy(q->out.Append(static_cast<size_t>(len)), data, static_cast<size_t>(len));
  return len;
}

int QueueRead(BIO* b, char* data, int len) {
  auto* q = static_cast<Queues*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  size_t have = q->in_end - q->in_begin;
  if (have == 0) {
    BIO_set_retry_read(b);
    return -1;
  }
  size_t n = std::min(have, static_cast<size_t>(len));
  std::memcpy(data, q->in.get() + q->in_begin, n);
  q->in_begin += n;
  return static_cast<int>(n);
}

long QueueCtrl(BIO* b, int cmd, long, void*) {
  auto* q = static_cast<Queues*>(BIO_get_data(b));
  switch (cmd) {
    case BIO_CTRL_FLUSH: return 1;
    case BIO_CTRL_PENDING: return static_cast<long>(q->in_end - q->in_begin);
    case BIO_CTRL_WPENDING: return static_cast<long>(q->out.Size());
    default: return 0;
  }
}

int QueueCreate(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

// The method table is constant once made; OpenSSL keeps it by pointer.
BIO_METHOD* QueueMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "orlix queues");
    BIO_meth_set_write(m, QueueWrite);
    BIO_meth_set_read(m, QueueRead);
    BIO_meth_set_ctrl(m, QueueCtrl);
    BIO_meth_set_create(m, QueueCreate);
    return m;
  }();
  return method;
}

// TLS over our own socket and byte queues, so that buffers exist only while
// bytes are in flight: a quiet connection holds no record or socket buffer
// (OpenSSL's SSL_MODE_RELEASE_BUFFERS, our queues freed when drained).
// After a TLS 1.3 handshake the connection moves to our own record layer
// (TakeOverTls13) and the session is freed.
class TlsStream final : public Stream {
 public:
  TlsStream(tcp::socket socket, SSL* ssl) : socket_(std::move(socket)), queues_(socket_), ssl_(ssl) {
    BIO* bio = BIO_new(QueueMethod());
    BIO_set_data(bio, &queues_);
    SSL_set_bio(ssl, bio, bio);
    SSL_set_app_data(ssl, this);
  }
  ~TlsStream() override {
    OPENSSL_cleanse(secrets_.client.data(), secrets_.client.size());
    OPENSSL_cleanse(secrets_.server.data(), secrets_.server.size());
  }

  // OpenSSL's key log: the application traffic secrets of TLS 1.3, as
  // "LABEL client_random secret" in hex.
  static void KeyLog(const SSL* ssl, const char* line) {
    auto* self = static_cast<TlsStream*>(SSL_get_app_data(ssl));
    std::string_view text(line);
    std::string_view label = text.substr(0, text.find(' '));
    crypto::Bytes* secret = label == "CLIENT_TRAFFIC_SECRET_0"   ? &self->secrets_.client
                            : label == "SERVER_TRAFFIC_SECRET_0" ? &self->secrets_.server
                                                                 : nullptr;
    if (secret == nullptr) return;
    if (auto bytes = crypto::HexDecode(text.substr(text.rfind(' ') + 1))) *secret = std::move(*bytes);
  }

  // After a TLS 1.3 handshake with nothing of the server's left inside
  // OpenSSL: the same connection on our record layer, which carries only
  // the keys. Null when the connection stays here (TLS 1.2, say).
  std::unique_ptr<Stream> TakeOverTls13(const TlsKeyLimits& limits) {
    SSL* ssl = ssl_.get();
    if (SSL_version(ssl) != TLS1_3_VERSION || SSL_has_pending(ssl) || !queues_.out.Empty()) return nullptr;
    if (secrets_.client.empty() || secrets_.server.empty()) return nullptr;
    secrets_.suite = SSL_CIPHER_get_protocol_id(SSL_get_current_cipher(ssl));
    std::span<const uint8_t> unread(queues_.in.get() + queues_.in_begin, queues_.in_end - queues_.in_begin);
    auto s = NewTls13Stream(socket_, secrets_, unread, limits);
    if (!s) return nullptr;
    return std::move(*s);
  }

  awaitable<void> Handshake() {
    for (;;) {
      int r = SSL_do_handshake(ssl_.get());
      co_await queues_.out.Flush();
      if (r == 1) co_return;
      int err = SSL_get_error(ssl_.get(), r);
      if (err != SSL_ERROR_WANT_READ) throw std::runtime_error(net::OpenSslErrorText());
      if (!co_await ReadSocket()) throw std::runtime_error("server closed the connection during the handshake");
    }
  }

  // Fills `buffer` with every record already received; waits for the
  // network only while nothing is decrypted yet.
  awaitable<size_t> ReadSome(std::span<uint8_t> buffer) override {
    size_t done = 0;
    for (;;) {
      while (done < buffer.size()) {
        int want = static_cast<int>(std::min<size_t>(buffer.size() - done, 1 << 30));
        int n = SSL_read(ssl_.get(), buffer.data() + done, want);
        if (n > 0) {
          done += static_cast<size_t>(n);
          continue;
        }
        int err = SSL_get_error(ssl_.get(), n);
        if (err == SSL_ERROR_ZERO_RETURN) co_return done;
        if (err != SSL_ERROR_WANT_READ) {
          if (done > 0) co_return done;  // the error shows on the next read
          std::string error = "tls: " + net::OpenSslErrorText();
          co_await SendAlert();
          throw std::runtime_error(error);
        }
        break;
      }
      if (done > 0) co_return done;
      if (queues_.out.ReaderMustFlush()) co_await queues_.out.Flush();  // a key update or ticket answer
      // What came before may be cut short (see the TLS 1.3 stream).
      if (!co_await ReadSocket()) throw std::runtime_error("tls: the server closed the connection without a close_notify");
    }
  }

  awaitable<void> WaitReadable() override {
    // After the server's close_notify the next read returns at once, with
    // the end of the stream.
    if (SSL_get_shutdown(ssl_.get()) & SSL_RECEIVED_SHUTDOWN) co_return;
    if (SSL_pending(ssl_.get()) > 0 || queues_.in_end > queues_.in_begin) co_return;
    queues_.in.reset();  // quiet from here: give the input buffer back
    queues_.in_begin = queues_.in_end = 0;
    co_await socket_.async_wait(tcp::socket::wait_read, use_awaitable);
  }

  awaitable<void> Write(std::span<const uint8_t> data) override {
    while (!data.empty()) {
      int chunk = static_cast<int>(std::min<size_t>(data.size(), 1 << 20));
      int n = SSL_write(ssl_.get(), data.data(), chunk);
      if (n <= 0) throw std::runtime_error("tls: " + net::OpenSslErrorText());
      data = data.subspan(static_cast<size_t>(n));
    }
    co_await queues_.out.Flush();
  }

  // close_notify, then the TCP FIN; reading goes on until the server's
  // close_notify (see the TLS 1.3 stream).
  awaitable<void> ShutdownWrite() override {
    if (SSL_get_shutdown(ssl_.get()) & SSL_SENT_SHUTDOWN) co_return;
    SSL_shutdown(ssl_.get());
    co_await queues_.out.Flush();
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
  }

  void Close() override {
    boost::system::error_code ec;
    socket_.close(ec);
    queues_.out.Cancel();
  }

 private:
  // The fatal alert OpenSSL queued on a fault, if it can still be sent.
  awaitable<void> SendAlert() {
    if (!queues_.out.ReaderMustFlush()) co_return;
    try {
      co_await queues_.out.Flush();
    } catch (const std::exception&) {
    }
  }

  // Moves one read's worth from the socket into the input queue; false at EOF.
  awaitable<bool> ReadSocket() {
    Queues& q = queues_;
    if (!q.in) q.in.reset(new uint8_t[kSocketRead]);
    if (q.in_begin == q.in_end) {
      q.in_begin = q.in_end = 0;
    } else if (q.in_end == kSocketRead) {
      std::memmove(q.in.get(), q.in.get() + q.in_begin, q.in_end - q.in_begin);
      q.in_end -= q.in_begin;
      q.in_begin = 0;
    }
    boost::system::error_code ec;
    size_t n = co_await socket_.async_read_some(asio::buffer(q.in.get() + q.in_end, kSocketRead - q.in_end),
                                                asio::redirect_error(use_awaitable, ec));
    if (ec == asio::error::eof) co_return false;
    if (ec) throw boost::system::system_error(ec);
    q.in_end += n;
    co_return true;
  }

  tcp::socket socket_;
  Queues queues_;  // before ssl_: the BIO points here until SSL_free
  std::unique_ptr<SSL, SslFree> ssl_;
  Tls13Secrets secrets_;
};

}  // namespace

struct TlsClientContext::Impl {
  SSL_CTX* ctx = nullptr;
  TlsSettings settings;
  ~Impl() { SSL_CTX_free(ctx); }
};

TlsClientContext::TlsClientContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsClientContext::~TlsClientContext() = default;

Result<std::shared_ptr<TlsClientContext>> TlsClientContext::New(const TlsSettings& settings,
                                                                const net::SystemRoots* roots) {
  auto impl = std::make_unique<Impl>();
  impl->settings = settings;
  impl->ctx = SSL_CTX_new(TLS_client_method());
  if (impl->ctx == nullptr) return Fail("tls: cannot create a context");
  SSL_CTX* ctx = impl->ctx;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_keylog_callback(ctx, TlsStream::KeyLog);
  // AES-128 first, as other clients offer on hardware with AES instructions:
  // it is the cheapest of the three to run.
  SSL_CTX_set_ciphersuites(ctx, "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384");
  if (!settings.allow_insecure) {
    net::SystemRoots own;
    if (auto r = (roots ? *roots : own).AddTo(ctx); !r) return Fail(r.error());
    for (const std::string& pem : settings.verify_pems) {
      if (!net::AddRootsFromPem(ctx, pem)) return Fail("tls: a verify certificate is not valid PEM");
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  } else {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  }
  if (!settings.alpn.empty()) {
    std::string wire;
    for (const auto& p : settings.alpn) {
      wire.push_back(static_cast<char>(p.size()));
      wire += p;
    }
    if (SSL_CTX_set_alpn_protos(ctx, reinterpret_cast<const unsigned char*>(wire.data()),
                                static_cast<unsigned>(wire.size())) != 0) {
      return Fail("tls: cannot set the protocol list");
    }
  }
  return std::shared_ptr<TlsClientContext>(new TlsClientContext(std::move(impl)));
}

awaitable<std::unique_ptr<Stream>> TlsClientContext::Handshake(tcp::socket socket, const std::string& server_host,
                                                               std::chrono::milliseconds limit) const {
  SSL* ssl = SSL_new(impl_->ctx);
  if (ssl == nullptr) throw std::runtime_error("tls: cannot create a session");
  auto s = std::make_unique<TlsStream>(std::move(socket), ssl);
  SSL_set_connect_state(ssl);
  std::string name = impl_->settings.server_name.empty() ? server_host : impl_->settings.server_name;
  Address parsed = Address::FromHost(name);
  if (parsed.IsDomain()) SSL_set_tlsext_host_name(ssl, name.c_str());
  if (!impl_->settings.allow_insecure) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    int ok = parsed.IsDomain() ? X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size())
                               : X509_VERIFY_PARAM_set1_ip_asc(param, parsed.ip.to_string().c_str());
    if (ok != 1) throw std::runtime_error("tls: cannot set the name to check: " + net::OpenSslErrorText());
  }
  try {
    Deadline deadline(co_await asio::this_coro::executor, limit, [raw = s.get()] { raw->Close(); });
    try {
      co_await s->Handshake();
    } catch (const std::exception&) {
      if (deadline.Expired()) throw std::runtime_error("timed out");
      throw;
    }
  } catch (const std::exception& e) {
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      throw std::runtime_error(std::string("tls: certificate of ") + name + " not accepted: " +
                               X509_verify_cert_error_string(verify));
    }
    throw std::runtime_error("tls: handshake with " + name + " failed: " + e.what());
  }
  if (std::unique_ptr<Stream> tls13 = s->TakeOverTls13(impl_->settings.key_limits)) co_return std::move(tls13);
  co_return s;
}

}  // namespace orlix::engine::transport
