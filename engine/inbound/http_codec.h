#pragma once
// The request head a client sends an HTTP proxy: CONNECT host:port, or a
// request with an absolute URI to forward. Heads are limited in size so that
// a client cannot make us buffer without end.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/address.h"

namespace orlix::engine::http {

inline constexpr size_t kMaxHeadBytes = 16 * 1024;
inline constexpr size_t kMaxHeaders = 100;

enum class Parse { kNeedMore, kBad, kTooLarge, kOk };

struct RequestHead {
  std::string method;
  std::string target;
  std::string version;  // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;
  size_t length = 0;  // bytes of the head, blank line included

  // The value of the first header `name` (case-insensitive), if present.
  std::optional<std::string_view> Header(std::string_view name) const;
};

// Parses the head at the start of `in` (what arrived so far). Lines may end
// in CRLF or a bare LF. kBad for anything a server must refuse: control
// characters in the target or a header, a version other than HTTP/1.0 or
// HTTP/1.1, and a body length that is not one plain number (an invalid or
// conflicting Content-Length, Transfer-Encoding beside it or not ending in
// chunked).
Parse ParseRequestHead(std::string_view in, RequestHead& out);

// CONNECT's "host:port" (IPv6 in brackets); nullopt when malformed.
std::optional<Destination> ParseAuthority(std::string_view authority, uint16_t default_port);

// For a forwarded request: the destination of an "http://" absolute URI and
// the head to send upstream (origin-form target, Proxy-* and hop-by-hop
// headers dropped, "Connection: close" so the exchange ends with the
// response, unless it asks for a protocol upgrade). nullopt for other targets.
struct Forward {
  Destination destination;
  std::string head;
};
std::optional<Forward> PrepareForward(const RequestHead& head);

// The user and password of a "Proxy-Authorization: Basic ..." header.
std::optional<std::pair<std::string, std::string>> ParseBasicAuth(std::string_view value);

}  // namespace orlix::engine::http
