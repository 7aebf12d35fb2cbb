#pragma once
// Absolute http and https URLs: parsing, references relative to a base (for
// redirects) and the escaping rules of query strings and paths.

#include <string>
#include <string_view>

#include "common/error.h"

namespace orlix::net {

struct Url {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // lower case; an IPv6 literal without brackets
  int port = 0;        // the explicit port, or the scheme's default
  std::string path;    // escaped, starts with "/"
  std::string query;   // escaped, without "?"; empty when absent

  bool Secure() const { return scheme == "https"; }
  // "host" or "host:port" when the port is not the scheme's default, with
  // IPv6 literals in brackets: the form of the Host header.
  std::string Authority() const;
  // Path and query: the request target.
  std::string Target() const;
  std::string String() const;
};

// Accepts only absolute http and https URLs with a host; the fragment is
// dropped; user information is refused (it would hide the real host).
Result<Url> ParseUrl(std::string_view text);

// The URL that `ref` (a Location header, say) names when read against `base`.
Result<Url> ResolveReference(const Url& base, std::string_view ref);

// Escapes for a query value: unreserved characters stay, " " becomes "+".
std::string QueryEscape(std::string_view s);
// Escapes for one path segment: unreserved characters stay, "/" is escaped.
std::string PathEscape(std::string_view s);
// Reverses QueryEscape; a malformed "%" sequence is an error.
Result<std::string> QueryUnescape(std::string_view s);

// True when `host` is an IPv4 or IPv6 literal.
bool IsIpLiteral(std::string_view host);

}  // namespace orlix::net
