#pragma once
// The way to one server built from its "streamSettings": TCP from the
// outbound's dialer, then TLS, then WebSocket, as configured.

#include <memory>

#include "common/error.h"
#include "engine/core/dialer.h"
#include "engine/core/stream.h"
#include "engine/transport/stream_settings.h"

namespace orlix::net {
class SystemRoots;
}

namespace orlix::engine::transport {

class TlsClientContext;

class Transport {
 public:
  // `roots`: the system's trusted roots for a TLS stream; none: read anew.
  static Result<Transport> New(const StreamSettings& settings, const net::SystemRoots* roots = nullptr);

  // A stream to the server, ready for the protocol's first byte. The TLS
  // and WebSocket handshakes each get the dialer's connect time-out.
  awaitable<std::unique_ptr<Stream>> Connect(const Dialer& dialer, const Address& server, uint16_t port) const;

  bool UsesTls() const { return tls_ != nullptr; }

 private:
  StreamSettings settings_;
  std::shared_ptr<const TlsClientContext> tls_;
};

}  // namespace orlix::engine::transport
