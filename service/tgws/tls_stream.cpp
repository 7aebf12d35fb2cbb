#include "service/tgws/tls_stream.h"

#include <openssl/err.h>

#include "common/net/tls_trust.h"

namespace orlix::tgws {

namespace {

constexpr auto kAwait = asio::use_awaitable;
// Room for a batch of records each way (a record is at most 16 KiB plus its
// overhead); the bridge's 256 KiB client reads pass through in batches.
constexpr size_t kRing = 256 * 1024;

Error SocketError(const boost::system::error_code& ec) { return Error(ec.message(), ec.value()); }

}  // namespace

TlsStream::TlsStream(Strand ex, SSL_CTX* ctx) : s_(ex), ssl_(SSL_new(ctx)), send_turn_(ex) {
  BIO* inner = nullptr;
  BIO_new_bio_pair(&inner, kRing, &outer_, kRing);
  SSL_set_bio(ssl_, inner, inner);
  SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
  SSL_set_connect_state(ssl_);
}

TlsStream::~TlsStream() {
  SSL_free(ssl_);
  BIO_free(outer_);
}

void TlsStream::close() {
  boost::system::error_code ec;
  s_.close(ec);
  send_turn_.cancel();
}

Task<Result<void>> TlsStream::handshake() {
  while (true) {
    ERR_clear_error();
    const int r = SSL_do_handshake(ssl_);
    if (r == 1) co_return co_await sendPending(true);
    auto more = co_await settle(r);
    if (!more) co_return Fail(more.error());
    if (!*more) co_return Fail("end of file");
  }
}

Task<Result<void>> TlsStream::write(crypto::ByteView data) {
  while (!data.empty()) {
    ERR_clear_error();
    size_t n = 0;
    const int r = SSL_write_ex(ssl_, data.data(), data.size(), &n);
    if (r == 1) {
      data = data.subspan(n);
      continue;
    }
    auto more = co_await settle(r);
    if (!more) co_return Fail(more.error());
    if (!*more) co_return Fail("end of file");
  }
  co_return co_await sendPending(true);
}

Task<Result<size_t>> TlsStream::readSome(std::span<uint8_t> out) {
  size_t filled = 0;
  while (filled < out.size()) {
    ERR_clear_error();
    size_t n = 0;
    const int r = SSL_read_ex(ssl_, out.data() + filled, out.size() - filled, &n);
    if (r == 1) {
      filled += n;
      continue;
    }
    // Records already in the ring are taken; the socket is waited for only
    // while nothing has been read.
    if (filled > 0) break;
    auto more = co_await settle(r);
    if (!more) co_return Fail(more.error());
    if (!*more) co_return size_t{0};
  }
  // Whatever reading produced (a key update's answer) goes out with the next
  // write if one is running.
  if (BIO_ctrl_pending(outer_) > 0) {
    if (auto s = co_await sendPending(false); !s) co_return Fail(s.error());
  }
  co_return filled;
}

Task<Result<bool>> TlsStream::settle(int r) {
  switch (SSL_get_error(ssl_, r)) {
    case SSL_ERROR_WANT_WRITE:
      if (auto s = co_await sendPending(true); !s) co_return Fail(s.error());
      co_return true;
    case SSL_ERROR_WANT_READ:
      if (BIO_ctrl_pending(outer_) > 0) {
        if (auto s = co_await sendPending(false); !s) co_return Fail(s.error());
      }
      co_return co_await receive();
    case SSL_ERROR_ZERO_RETURN:
      co_return false;
    default:
      co_return Fail(net::OpenSslErrorText());
  }
}

Task<Result<void>> TlsStream::sendPending(bool wait) {
  boost::system::error_code ec;
  if (sending_ && !wait) co_return Result<void>();
  while (sending_) {
    send_turn_.expires_at(asio::steady_timer::time_point::max());
    co_await send_turn_.async_wait(asio::redirect_error(kAwait, ec));
    if (!s_.is_open()) co_return Fail("use of closed network connection");
  }
  sending_ = true;
  while (BIO_ctrl_pending(outer_) > 0) {
    char* data = nullptr;
    const int n = BIO_nread0(outer_, &data);
    if (n <= 0) break;
    co_await asio::async_write(s_, asio::buffer(data, static_cast<size_t>(n)), asio::redirect_error(kAwait, ec));
    if (ec) break;
    BIO_nread(outer_, &data, n);
  }
  sending_ = false;
  send_turn_.cancel();
  if (ec) co_return Fail(SocketError(ec));
  co_return Result<void>();
}

Task<Result<bool>> TlsStream::receive() {
  // The ring's write position holds still only while one read fills it;
  // writing never needs to read (renegotiation is off).
  if (receiving_) co_return Fail("tls: read wanted while reading");
  struct Flag {
    bool& b;
    explicit Flag(bool& f) : b(f) { b = true; }
    ~Flag() { b = false; }
  } flag(receiving_);
  char* room = nullptr;
  const int n = BIO_nwrite0(outer_, &room);
  if (n <= 0) co_return Fail("tls: receive ring full");
  boost::system::error_code ec;
  const size_t got =
      co_await s_.async_read_some(asio::buffer(room, static_cast<size_t>(n)), asio::redirect_error(kAwait, ec));
  if (ec == asio::error::eof) co_return false;
  if (ec) co_return Fail(SocketError(ec));
  BIO_nwrite(outer_, &room, static_cast<int>(got));
  co_return true;
}

}  // namespace orlix::tgws
