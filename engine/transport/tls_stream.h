#pragma once
// The TLS client layer: one OpenSSL context per outbound (trust, ALPN), one
// session per connection with the checked name and SNI.

#include <chrono>
#include <memory>
#include <string>

#include "common/error.h"
#include "engine/core/stream.h"
#include "engine/transport/stream_settings.h"

namespace orlix::net {
class SystemRoots;
}

namespace orlix::engine::transport {

class TlsClientContext {
 public:
  // Trusts the system's authorities (`roots`; none: read for this context
  // alone) plus the settings' own.
  static Result<std::shared_ptr<TlsClientContext>> New(const TlsSettings& settings,
                                                       const net::SystemRoots* roots = nullptr);
  ~TlsClientContext();

  // Handshakes over `socket`: SNI and the certificate check use
  // settings.server_name, else `server_host` (a domain, or an IP checked
  // against the certificate's IP addresses). A server that has not finished
  // the handshake within `limit` fails it.
  awaitable<std::unique_ptr<Stream>> Handshake(tcp::socket socket, const std::string& server_host,
                                               std::chrono::milliseconds limit) const;

 private:
  struct Impl;
  explicit TlsClientContext(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orlix::engine::transport
