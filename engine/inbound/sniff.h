#pragma once
// Finds the host name in the first bytes a client sends: the SNI of a TLS
// ClientHello or the Host header of an HTTP request, for routing by domain.

#include <cstdint>
#include <span>
#include <string>

namespace orlix::engine {

struct Sniffed {
  enum class Status { kNo, kNeedMore, kOk } status = Status::kNo;
  std::string protocol;  // "tls", "http" or "quic"
  std::string domain;    // lower case; may be empty for a ClientHello without SNI
};

Sniffed SniffTls(std::span<const uint8_t> data);
Sniffed SniffHttp(std::span<const uint8_t> data);
// A whole ClientHello handshake message (type, length, body) without the
// record around it, as QUIC carries it.
Sniffed SniffClientHello(std::span<const uint8_t> message);

}  // namespace orlix::engine
