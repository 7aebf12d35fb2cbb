#pragma once
// A TLS 1.3 connection after its handshake, on our own record layer: it
// holds the traffic keys and, while the connection is quiet, nothing else.

#include <memory>
#include <span>

#include "common/crypto/bytes.h"
#include "common/error.h"
#include "engine/core/stream.h"
#include "engine/transport/stream_settings.h"

namespace orlix::engine::transport {

struct Tls13Secrets {
  uint16_t suite = 0;  // the cipher suite's wire id
  crypto::Bytes client;  // client_application_traffic_secret_0
  crypto::Bytes server;  // server_application_traffic_secret_0
};

// Takes `socket` over unless the keys cannot be set up. `unread`: bytes the
// server sent after its handshake that the handshake's reader has not taken.
Result<std::unique_ptr<Stream>> NewTls13Stream(tcp::socket& socket, const Tls13Secrets& secrets,
                                               std::span<const uint8_t> unread, const TlsKeyLimits& limits);

}  // namespace orlix::engine::transport
