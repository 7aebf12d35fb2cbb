/*
 * Parses http and https URLs into a Url whose parts are already normalized and escaped, and prints
 * them back. ParseUrl splits the text from the outside in: fragment, authority, port, then path
 * and query. ResolveReference passes references that carry their own host to ParseUrl and merges
 * the others into a copy of the base. Both escape through EscapeTargetPart, which leaves existing
 * escapes alone. QueryEscape and PathEscape serve single values instead, where "%" and "/" are
 * plain data and must be escaped.
 */
#include "common/net/url.h"

#include <charconv>

#include "common/format.h"
#include "common/strings.h"

namespace orlix::net {
namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int DefaultPort(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Characters that may stand as they are in a request target's path or query;
// everything else (spaces, controls, non-ASCII) is percent-encoded so that
// what goes on the wire is always one well-formed token.
std::string EscapeTargetPart(std::string_view s, bool query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Unsigned, so that c >> 4 below stays within 0 to 15 for bytes from 0x80 up.
    unsigned char c = static_cast<unsigned char>(s[i]);
    bool keep = IsUnreserved(c) || std::string_view("!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos ||
                (query && c == '?');
    // A "%" with two hex digits after it is an escape already and stays; any other becomes "%25".
    // So "/%41%zz" gives "/%41%25zz", and escaping that again changes nothing.
    if (c == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      keep = true;
    }
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Removes "." and ".." segments (RFC 3986 section 5.2.4) of an absolute path.
std::string RemoveDotSegments(std::string_view path) {
  std::vector<std::string_view> out;
  bool dir = false;  // the result ends in "/"
  size_t pos = path.starts_with('/') ? 1 : 0;
  for (;;) {
    size_t next = path.find('/', pos);
    std::string_view seg = path.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    dir = seg == "." || seg == "..";
    if (seg == "..") {
      // A ".." at the root has nothing to remove and is dropped.
      if (!out.empty()) out.pop_back();
    } else if (seg != ".") {
      out.push_back(seg);
    }
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  std::string result;
  for (auto seg : out) {
    result += '/';
    result += seg;
  }
  // A last segment of "." or ".." names a directory: "/a/b/.." leaves "a" in out and prints "/a/".
  // A path that ends in "/" keeps its slash through the empty last segment in out.
  if (result.empty() || dir) result += '/';
  return result;
}

}  // namespace

bool IsIpLiteral(std::string_view host) {
  if (host.find(':') != std::string_view::npos) {
    for (char c : host)
      if (!(HexValue(c) >= 0 || c == ':' || c == '.')) return false;
    return true;
  }
  int parts = 0;
  size_t pos = 0;
  // The "<=" lets a trailing dot yield one more, empty part, which is refused: "1.2.3." fails on
  // its fourth part.
  while (pos <= host.size()) {
    size_t next = host.find('.', pos);
    if (next == std::string_view::npos) next = host.size();
    std::string_view part = host.substr(pos, next - pos);
    int v = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (part.empty() || part.size() > 3 || ec != std::errc() || p != part.data() + part.size() || v > 255) return false;
    ++parts;
    pos = next + 1;
  }
  return parts == 4;
}

std::string Url::Authority() const {
  // ParseUrl lets a colon into host only from a bracketed literal, so a colon is enough to bring
  // the brackets back.
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port != DefaultPort(scheme)) h += ":" + std::to_string(port);
  return h;
}

std::string Url::Target() const { return query.empty() ? path : path + "?" + query; }

std::string Url::String() const { return scheme + "://" + Authority() + Target(); }

Result<Url> ParseUrl(std::string_view text) {
  auto bad = [&](std::string_view why) { return Fail(Errorf("invalid URL %q: %s", text, why)); };
  // Unsigned here too: as signed chars, UTF-8 bytes would be negative and be refused as controls.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return bad("control character");
  size_t colon = text.find("://");
  if (colon == std::string_view::npos) return bad("not absolute");
  Url u;
  u.scheme = ToLower(text.substr(0, colon));
  if (u.scheme != "http" && u.scheme != "https") return bad("scheme is not http or https");
  std::string_view rest = text.substr(colon + 3);
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  // The authority may end at "?" with no path between: "h:8443?q" splits into "h:8443" and "?q",
  // and the path becomes "/".
  size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.find('@') != std::string_view::npos) return bad("user information is not accepted");
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return bad("unclosed IPv6 literal");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return bad("junk after IPv6 literal");
      port = after.substr(1);
    }
    if (!IsIpLiteral(host) || host.find(':') == std::string_view::npos) return bad("bad IPv6 literal");
  } else if (size_t c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.empty()) return bad("no host");
  // Reading front is valid: a host that is not empty needs an authority that is not empty.
  const bool bracketed = authority.front() == '[';
  for (unsigned char c : host) {
    if (c <= ' ' || c >= 0x7f || std::string_view("/\\?#[]@%<>\"{}|^`").find(static_cast<char>(c)) != std::string_view::npos ||
        (c == ':' && !bracketed)) {
      return bad("bad character in host");
    }
  }
  u.host = ToLower(host);
  u.port = DefaultPort(u.scheme);
  // An empty port, as in "h:/", keeps the default. The number must use up the whole port text, so
  // "12x" is refused.
  if (!port.empty()) {
    int p = 0;
    auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    if (ec != std::errc() || ptr != port.data() + port.size() || p < 1 || p > 65535) return bad("bad port");
    u.port = p;
  }
  size_t q = tail.find('?');
  std::string_view path = tail.substr(0, q);
  u.path = path.empty() ? "/" : EscapeTargetPart(path, false);
  if (q != std::string_view::npos) u.query = EscapeTargetPart(tail.substr(q + 1), true);
  return u;
}

Result<Url> ResolveReference(const Url& base, std::string_view ref) {
  ref = TrimSpace(ref);
  if (ref.find("://") != std::string_view::npos && ref.find("://") < ref.find_first_of("/?#")) return ParseUrl(ref);
  if (ref.starts_with("//")) return ParseUrl(base.scheme + ":" + std::string(ref));
  for (unsigned char c : ref)
    if (c < 0x20 || c == 0x7f) return Fail(Errorf("invalid URL reference %q", ref));
  if (size_t hash = ref.find('#'); hash != std::string_view::npos) ref = ref.substr(0, hash);
  Url u = base;
  // Empty, or nothing but a fragment: the base itself, query included.
  if (ref.empty()) return u;
  size_t q = ref.find('?');
  std::string_view path = ref.substr(0, q);
  std::string query = q == std::string_view::npos ? std::string() : EscapeTargetPart(ref.substr(q + 1), true);
  if (path.empty()) {
    u.query = query;
    return u;
  }
  std::string merged;
  if (path.front() == '/') {
    merged = std::string(path);
  } else {
    // Replaces what follows the base's last "/": "/dir/page" with "../up" gives "/dir/../up",
    // which then shrinks to "/up".
    merged = base.path.substr(0, base.path.rfind('/') + 1) + std::string(path);
  }
  u.path = RemoveDotSegments(EscapeTargetPart(merged, false));
  u.query = query;
  return u;
}

std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (IsUnreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      // A "+" in the input is escaped as "%2B", so QueryUnescape can read each bare "+" as a
      // space.
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string PathEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (IsUnreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

Result<std::string> QueryUnescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%') {
      // Both digits must exist: "%4" has size 2 and fails at i = 0.
      if (i + 2 >= s.size()) return Fail(Errorf("invalid escape in %q", s));
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return Fail(Errorf("invalid escape in %q", s));
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace orlix::net
