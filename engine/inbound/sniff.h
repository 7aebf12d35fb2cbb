#pragma once
// Finds the host name in the first bytes a client sends: the SNI of a TLS
// ClientHello or the Host header of an HTTP request, for routing by domain.

#include <cstdint>
#include <span>
#include <string>

namespace orlix::engine {

struct Sniffed {
  enum class Status { kNo, kNeedMore, kOk } status = Status::kNo;
  std::string protocol;  // "tls" or "http"
  std::string domain;    // lower case; may be empty for a ClientHello without SNI
};

Sniffed SniffTls(std::span<const uint8_t> data);
Sniffed SniffHttp(std::span<const uint8_t> data);

}  // namespace orlix::engine
