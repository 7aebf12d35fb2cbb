#include "engine/transport/tls_stream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/write.hpp>

#include "engine/core/address.h"
#include "engine/transport/tls_roots.h"

namespace orlix::engine::transport {

namespace {

// Several records per read while bytes flow; nothing while quiet.
constexpr size_t kSocketRead = 64 * 1024;

std::string OpenSslError() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

// TLS over memory BIOs on our own socket, so that buffers exist only while
// bytes are in flight: a quiet connection holds no record or socket buffer
// (OpenSSL's SSL_MODE_RELEASE_BUFFERS plus fresh BIOs after each burst).
class TlsStream final : public Stream {
 public:
  TlsStream(tcp::socket socket, SSL* ssl) : socket_(std::move(socket)), ssl_(ssl), flushed_(socket_.get_executor()) {
    SSL_set_bio(ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    flushed_.expires_at(asio::steady_timer::time_point::max());
  }

  SSL* Ssl() const { return ssl_.get(); }

  awaitable<void> Handshake() {
    for (;;) {
      int r = SSL_do_handshake(ssl_.get());
      co_await FlushOutput();
      if (r == 1) co_return;
      int err = SSL_get_error(ssl_.get(), r);
      if (err != SSL_ERROR_WANT_READ) throw std::runtime_error(OpenSslError());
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
          throw std::runtime_error("tls: " + OpenSslError());
        }
        break;
      }
      if (done > 0) co_return done;
      co_await FlushOutput();  // a key update or ticket answer may be due
      // Many servers close without a close_notify; the data before counts.
      if (!co_await ReadSocket()) co_return 0;
    }
  }

  awaitable<void> WaitReadable() override {
    if (SSL_pending(ssl_.get()) > 0 || BIO_ctrl_pending(SSL_get_rbio(ssl_.get())) > 0) co_return;
    // Quiet from here: give the input buffer back.
    SSL_set0_rbio(ssl_.get(), BIO_new(BIO_s_mem()));
    in_.clear();
    in_.shrink_to_fit();
    co_await socket_.async_wait(tcp::socket::wait_read, use_awaitable);
  }

  awaitable<void> Write(std::span<const uint8_t> data) override {
    while (!data.empty()) {
      int chunk = static_cast<int>(std::min<size_t>(data.size(), 1 << 20));
      int n = SSL_write(ssl_.get(), data.data(), chunk);
      if (n <= 0) throw std::runtime_error("tls: " + OpenSslError());
      data = data.subspan(static_cast<size_t>(n));
    }
    co_await FlushOutput();
  }

  // A close_notify would end the whole session for most servers, so our
  // direction ends with the connection.
  awaitable<void> ShutdownWrite() override { co_return; }

  void Close() override {
    boost::system::error_code ec;
    socket_.close(ec);
    flushed_.cancel();
  }

 private:
  // Sends whatever OpenSSL has produced. One flush at a time: a second
  // caller waits for the first and then sends what is left.
  awaitable<void> FlushOutput() {
    while (flushing_) {
      boost::system::error_code ec;
      co_await flushed_.async_wait(asio::redirect_error(use_awaitable, ec));
      if (!socket_.is_open()) throw boost::system::system_error(asio::error::operation_aborted);
    }
    if (BIO_ctrl_pending(SSL_get_wbio(ssl_.get())) == 0) co_return;
    flushing_ = true;
    try {
      while (BIO_ctrl_pending(SSL_get_wbio(ssl_.get())) > 0) {
        // Send from the BIO itself while OpenSSL writes into a fresh one;
        // a mem BIO would also keep its capacity after a burst.
        BIO* sending = SSL_get_wbio(ssl_.get());
        BIO_up_ref(sending);
        SSL_set0_wbio(ssl_.get(), BIO_new(BIO_s_mem()));
        std::unique_ptr<BIO, decltype(&BIO_free)> hold(sending, BIO_free);
        char* p = nullptr;
        long len = BIO_get_mem_data(sending, &p);
        co_await asio::async_write(socket_, asio::buffer(p, static_cast<size_t>(len)), use_awaitable);
      }
    } catch (...) {
      flushing_ = false;
      flushed_.cancel();
      throw;
    }
    flushing_ = false;
    flushed_.cancel();
  }

  // Moves one read's worth from the socket into OpenSSL; false at EOF.
  awaitable<bool> ReadSocket() {
    in_.resize(kSocketRead);
    boost::system::error_code ec;
    size_t n = co_await socket_.async_read_some(asio::buffer(in_), asio::redirect_error(use_awaitable, ec));
    if (ec == asio::error::eof) co_return false;
    if (ec) throw boost::system::system_error(ec);
    BIO_write(SSL_get_rbio(ssl_.get()), in_.data(), static_cast<int>(n));
    co_return true;
  }

  tcp::socket socket_;
  std::unique_ptr<SSL, SslFree> ssl_;
  asio::steady_timer flushed_;
  bool flushing_ = false;
  std::vector<uint8_t> in_;
};

}  // namespace

struct TlsClientContext::Impl {
  SSL_CTX* ctx = nullptr;
  TlsSettings settings;
  ~Impl() { SSL_CTX_free(ctx); }
};

TlsClientContext::TlsClientContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsClientContext::~TlsClientContext() = default;

Result<std::shared_ptr<TlsClientContext>> TlsClientContext::New(const TlsSettings& settings) {
  auto impl = std::make_unique<Impl>();
  impl->settings = settings;
  impl->ctx = SSL_CTX_new(TLS_client_method());
  if (impl->ctx == nullptr) return Fail("tls: cannot create a context");
  SSL_CTX* ctx = impl->ctx;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  if (!settings.allow_insecure) {
    if (auto r = LoadSystemRoots(ctx); !r) return Fail(r.error());
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    for (const std::string& pem : settings.verify_pems) {
      BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
      int added = 0;
      while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, x);
        X509_free(x);
        ++added;
      }
      BIO_free(bio);
      ERR_clear_error();
      if (added == 0) return Fail("tls: a verify certificate is not valid PEM");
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

awaitable<std::unique_ptr<Stream>> TlsClientContext::Handshake(tcp::socket socket, const std::string& server_host) const {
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
    if (ok != 1) throw std::runtime_error("tls: cannot set the name to check: " + OpenSslError());
  }
  try {
    co_await s->Handshake();
  } catch (const std::exception& e) {
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      throw std::runtime_error(std::string("tls: certificate of ") + name + " not accepted: " +
                               X509_verify_cert_error_string(verify));
    }
    throw std::runtime_error("tls: handshake with " + name + " failed: " + e.what());
  }
  co_return s;
}

}  // namespace orlix::engine::transport
