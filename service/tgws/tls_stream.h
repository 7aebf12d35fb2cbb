#pragma once
// TLS client over an Asio socket through a BIO pair of our own: records are
// encrypted straight into a large ring and leave in one socket write per
// batch, and one socket read brings in as many records as have arrived.
// Not the engine's TLS client (engine/transport/tls_stream.h): a fronted try
// sends one server name and checks the certificate against another, which
// the engine's context ties together, and the proxy's connections run on a
// strand with errors as values rather than the engine's thrown ones.

#include <openssl/ssl.h>

#include <span>

#include "common/crypto/bytes.h"
#include "common/error.h"
#include "service/tgws/asio.h"

namespace orlix::tgws {

class TlsStream {
 public:
  TlsStream(Strand ex, SSL_CTX* ctx);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  tcp::socket& socket() { return s_; }
  SSL* ssl() { return ssl_; }

  Task<Result<void>> handshake();
  // All of `data`. One write at a time; a read may run beside it.
  Task<Result<void>> write(crypto::ByteView data);
  // What has arrived, at most out.size() bytes, at least one; 0 at the end of the stream.
  Task<Result<size_t>> readSome(std::span<uint8_t> out);
  // Ends pending reads and writes.
  void close();

 private:
  // What OpenSSL waits for after a call returned `r`; false at the end of the stream.
  Task<Result<bool>> settle(int r);
  // Sends what the ring holds. One send runs at a time: `wait` waits for a
  // running one and then sends the rest; otherwise the bytes are left to it.
  Task<Result<void>> sendPending(bool wait);
  // One socket read into the ring; false at the end of the stream.
  Task<Result<bool>> receive();

  tcp::socket s_;
  SSL* ssl_;
  BIO* outer_ = nullptr;
  bool sending_ = false;
  bool receiving_ = false;
  asio::steady_timer send_turn_;
};

}  // namespace orlix::tgws
