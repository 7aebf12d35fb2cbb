#include "engine/transport/tls_stream.h"

#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "engine/core/address.h"
#include "engine/transport/tls_roots.h"

namespace orlix::engine::transport {

namespace ssl = boost::asio::ssl;

namespace {

class TlsStream final : public Stream {
 public:
  explicit TlsStream(std::unique_ptr<ssl::stream<tcp::socket>> s) : s_(std::move(s)) {}

  awaitable<size_t> ReadSome(std::span<uint8_t> buffer) override {
    boost::system::error_code ec;
    size_t n = co_await s_->async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                            asio::redirect_error(use_awaitable, ec));
    // Many servers close without a close_notify; the data before it counts.
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated) co_return 0;
    if (ec) throw boost::system::system_error(ec);
    co_return n;
  }

  awaitable<void> WaitReadable() override {
    if (SSL_pending(s_->native_handle()) > 0) co_return;
    co_await s_->next_layer().async_wait(tcp::socket::wait_read, use_awaitable);
  }

  awaitable<void> Write(std::span<const uint8_t> data) override {
    co_await asio::async_write(*s_, asio::buffer(data.data(), data.size()), use_awaitable);
  }

  // A close_notify would end the whole session for most servers, so our
  // direction ends with the connection.
  awaitable<void> ShutdownWrite() override { co_return; }

  void Close() override {
    boost::system::error_code ec;
    s_->lowest_layer().close(ec);
  }

 private:
  std::unique_ptr<ssl::stream<tcp::socket>> s_;
};

std::string OpenSslError() {
  unsigned long e = ERR_get_error();
  if (e == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

}  // namespace

struct TlsClientContext::Impl {
  ssl::context ctx{ssl::context::tls_client};
  TlsSettings settings;
};

TlsClientContext::TlsClientContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsClientContext::~TlsClientContext() = default;

Result<std::shared_ptr<TlsClientContext>> TlsClientContext::New(const TlsSettings& settings) {
  auto impl = std::make_unique<Impl>();
  impl->settings = settings;
  SSL_CTX* ctx = impl->ctx.native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // Quiet connections give their record buffers back.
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
  auto s = std::make_unique<ssl::stream<tcp::socket>>(std::move(socket), impl_->ctx);
  std::string name = impl_->settings.server_name.empty() ? server_host : impl_->settings.server_name;
  Address parsed = Address::FromHost(name);
  SSL* ssl = s->native_handle();
  if (parsed.IsDomain()) {
    SSL_set_tlsext_host_name(ssl, name.c_str());
  }
  if (!impl_->settings.allow_insecure) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    int ok = parsed.IsDomain() ? X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size())
                               : X509_VERIFY_PARAM_set1_ip_asc(param, parsed.ip.to_string().c_str());
    if (ok != 1) throw std::runtime_error("tls: cannot set the name to check: " + OpenSslError());
  }
  boost::system::error_code ec;
  co_await s->async_handshake(ssl::stream_base::client, asio::redirect_error(use_awaitable, ec));
  if (ec) {
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      throw std::runtime_error(std::string("tls: certificate of ") + name + " not accepted: " +
                               X509_verify_cert_error_string(verify));
    }
    throw std::runtime_error("tls: handshake with " + name + " failed: " + ec.message());
  }
  co_return std::make_unique<TlsStream>(std::move(s));
}

}  // namespace orlix::engine::transport
