/*
 * Reads the head of a proxy request and rewrites it for the upstream server. ParseRequestHead
 * finds the end of the head, splits it into lines and fields, checks them and fills RequestHead
 * with copies, so the input buffer may change afterwards. PrepareForward and ParseAuthority turn
 * the target into a Destination, and ParseBasicAuth decodes credentials a caller fetched through
 * RequestHead::Header. Nothing is kept between calls: a caller with an incomplete head appends
 * more bytes and parses the whole buffer again from the start.
 */
#include "engine/inbound/http_codec.h"

#include <algorithm>
#include <charconv>

#include "common/strings.h"

namespace orlix::engine::http {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Used for the method and for field names. Space and tab fall outside the range, so a name with a
// space before its colon is refused.
bool isToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return c > 32 && c < 127 && c != ':' && c != '(' && c != ')' && c != ',' && c != '"';
  });
}

// Lines end in LF with or without a CR before it: many clients send bare LF,
// and the head forwarded upstream is written anew with CRLF, so accepting
// both cannot make the two ends read it differently.
//
// The offset just past the blank line that ends the head, or npos while it
// has not arrived.
size_t headEnd(std::string_view in) {
  // `pos` is the start of the current line. For "A\n\r\n" the first LF is at 1 and moves pos to 2;
  // the next LF is at 3 with a CR at 2, so the line is blank and the result is 4.
  for (size_t pos = 0;;) {
    size_t lf = in.find('\n', pos);
    if (lf == std::string_view::npos) return std::string_view::npos;
    if (lf == pos || (lf == pos + 1 && in[pos] == '\r')) return lf + 1;
    pos = lf + 1;
  }
}

// Takes the next line off `rest`, without its line end; nullopt when `rest`
// is empty or the line holds a CR that does not end it.
std::optional<std::string_view> nextLine(std::string_view& rest) {
  if (rest.empty()) return std::nullopt;
  size_t lf = rest.find('\n');
  std::string_view line = rest.substr(0, lf);
  if (line.ends_with('\r')) line.remove_suffix(1);
  // The line is refused before `rest` is advanced, so it stays in `rest`, which is how
  // ParseRequestHead tells a stray CR from the end of the head.
  if (line.find('\r') != std::string_view::npos) return std::nullopt;
  rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
  return line;
}

// The cast matters where char is signed: bytes from 0x80 up would be negative there and count as
// control characters.
bool isControl(char c) { return static_cast<unsigned char>(c) < 32 || c == 127; }

bool isTarget(std::string_view s) {
  return !s.empty() && std::none_of(s.begin(), s.end(), [](char c) { return c == ' ' || isControl(c); });
}

bool isFieldValue(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c != '\t' && isControl(c); });
}

// One Content-Length that every occurrence agrees on (a list of equal values
// counts as one), and no Transfer-Encoding beside it; a Transfer-Encoding
// must end in chunked and needs HTTP/1.1. Otherwise the request's end is
// ambiguous, and an upstream server could read a second request into it.
bool framingSound(const RequestHead& head) {
  std::optional<uint64_t> length;
  bool transfer_encoding = false;
  std::string_view last_coding;
  for (const auto& [name, value] : head.headers) {
    if (iequals(name, "transfer-encoding")) {
      transfer_encoding = true;
      std::string_view v = value;
      size_t comma = v.rfind(',');
      // The last coding of the last such header is what counts: "gzip, chunked" leaves "chunked".
      last_coding = TrimSpace(comma == std::string_view::npos ? v : v.substr(comma + 1));
      continue;
    }
    if (!iequals(name, "content-length")) continue;
    for (std::string_view rest = value;;) {
      size_t comma = rest.find(',');
      std::string_view item = TrimSpace(rest.substr(0, comma));
      uint64_t n = 0;
      auto [ptr, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
      // from_chars takes no sign for an unsigned number and reports overflow, so "+5", "-5", "5x"
      // and the empty item in "5," all fail, while "5, 5" passes as 5.
      if (item.empty() || ec != std::errc() || ptr != item.data() + item.size()) return false;
      if (length && *length != n) return false;
      length = n;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (!transfer_encoding) return true;
  return !length && head.version == "HTTP/1.1" && iequals(last_coding, "chunked");
}

// Each character adds 6 bits, and a byte leaves once 8 or more are held: "YQ==" gives 24 and 16,
// so acc is 1552 with 12 bits, and 1552 >> 4 is 97, the letter a. The 4 bits left over are
// dropped.
std::optional<std::string> decodeBase64(std::string_view in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=') break;
    int v = value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

}  // namespace

std::optional<std::string_view> RequestHead::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return std::string_view(v);
  return std::nullopt;
}

// `out` may be partly filled when the result is not kOk, and its length is set only on kOk.
Parse ParseRequestHead(std::string_view in, RequestHead& out) {
  size_t end = headEnd(in);
  if (end == std::string_view::npos) {
    if (in.size() > kMaxHeadBytes) return Parse::kTooLarge;
    // Reject early what can never become a request line.
    std::string_view line = in.substr(0, in.find('\n'));
    // A first word with a byte no method may hold, such as the 0x16 that opens a TLS handshake
    // record, is refused at once instead of waiting for a blank line that may not come. "GE" alone
    // still asks for more.
    size_t sp = line.find(' ');
    if (!line.empty() && !isToken(line.substr(0, sp == std::string_view::npos ? line.size() : sp)))
      return Parse::kBad;
    return Parse::kNeedMore;
  }
  if (end > kMaxHeadBytes) return Parse::kTooLarge;
  std::string_view head = in.substr(0, end);
  auto line = nextLine(head);
  if (!line) return Parse::kBad;
  size_t sp1 = line->find(' ');
  size_t sp2 = line->rfind(' ');
  // The target is what lies between the first and the last space, so "GET a b HTTP/1.1" gives the
  // target "a b", which isTarget refuses. A line with a single space lacks one of the three parts.
  if (sp1 == std::string_view::npos || sp2 == sp1) return Parse::kBad;
  out.method = std::string(line->substr(0, sp1));
  out.target = std::string(line->substr(sp1 + 1, sp2 - sp1 - 1));
  out.version = std::string(line->substr(sp2 + 1));
  if (!isToken(out.method) || !isTarget(out.target) || (out.version != "HTTP/1.1" && out.version != "HTTP/1.0"))
    return Parse::kBad;
  out.headers.clear();
  while (auto h = nextLine(head)) {
    if (h->empty()) break;
    size_t colon = h->find(':');
    if (colon == std::string_view::npos || !isToken(h->substr(0, colon))) return Parse::kBad;
    std::string_view value = TrimSpace(h->substr(colon + 1));
    if (!isFieldValue(value)) return Parse::kBad;
    if (out.headers.size() >= kMaxHeaders) return Parse::kTooLarge;
    out.headers.emplace_back(std::string(h->substr(0, colon)), std::string(value));
  }
  if (!head.empty()) return Parse::kBad;  // a CR that ends no line
  if (!framingSound(out)) return Parse::kBad;
  out.length = end;
  return Parse::kOk;
}

std::optional<Destination> ParseAuthority(std::string_view a, uint16_t default_port) {
  std::string_view host = a;
  std::string_view port_text;
  if (a.starts_with("[")) {
    size_t close = a.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[::1]:8080", close is 4, the host is the 3 characters "::1" and the rest is ":8080".
    host = a.substr(1, close - 1);
    std::string_view rest = a.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      port_text = rest.substr(1);
    }
  } else {
    size_t colon = a.rfind(':');
    if (colon != std::string_view::npos) {
      if (a.find(':') != colon) return std::nullopt;  // bare IPv6 without brackets
      host = a.substr(0, colon);
      port_text = a.substr(colon + 1);
    }
  }
  if (host.empty() || host.size() > 255) return std::nullopt;
  if (std::any_of(host.begin(), host.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 32 || c == '/' || c == '@' || c == '\\' || c == 127;
      }))
    return std::nullopt;
  uint16_t port = default_port;
  // A trailing colon without digits is sent through the number parser so that it fails there
  // instead of taking the default port.
  if (!port_text.empty() || a.ends_with(":")) {
    unsigned p = 0;
    auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), p);
    // p is wider than a port, so 70000 parses and is refused here rather than wrapping to 4464 in
    // the cast.
    if (ec != std::errc() || ptr != port_text.data() + port_text.size() || p == 0 || p > 65535)
      return std::nullopt;
    port = static_cast<uint16_t>(p);
  }
  Destination d;
  d.address = Address::FromHost(host);
  if (d.address.IsDomain()) d.address.domain = ToLower(d.address.domain);
  d.port = port;
  return d;
}

std::optional<Forward> PrepareForward(const RequestHead& head) {
  std::string_view target = head.target;
  if (target.size() < 7 || !iequals(target.substr(0, 7), "http://")) return std::nullopt;
  target.remove_prefix(7);
  size_t path_start = target.find_first_of("/?#");
  std::string_view authority = target.substr(0, path_start);
  std::string path = path_start == std::string_view::npos ? "/" : std::string(target.substr(path_start));
  if (path[0] != '/') path = "/" + path;
  if (size_t hash = path.find('#'); hash != std::string::npos) path.resize(hash);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  auto dest = ParseAuthority(authority, 80);
  if (!dest) return std::nullopt;

  static constexpr std::string_view kDropped[] = {"proxy-connection", "proxy-authorization", "connection",
                                                  "keep-alive",       "te",                  "trailer",
                                                  "upgrade"};
  // A protocol upgrade (WebSocket) keeps its two headers and the connection.
  auto upgrade = head.Header("upgrade");
  std::string out = head.method + " " + path + " " + head.version + "\r\n";
  bool has_host = false;
  // Names are lowered for comparing only and go out in the client's spelling. Content-Length and
  // Transfer-Encoding pass unchanged, because ServeHttp sends the body bytes on as they came.
  for (const auto& [k, v] : head.headers) {
    std::string lower = ToLower(k);
    if (std::find(std::begin(kDropped), std::end(kDropped), lower) != std::end(kDropped)) continue;
    if (lower == "host") has_host = true;
    out += k + ": " + v + "\r\n";
  }
  if (!has_host) out += "Host: " + std::string(authority) + "\r\n";
  if (upgrade) out += "Connection: Upgrade\r\nUpgrade: " + std::string(*upgrade) + "\r\n\r\n";
  else out += "Connection: close\r\n\r\n";
  return Forward{*dest, std::move(out)};
}

std::optional<std::pair<std::string, std::string>> ParseBasicAuth(std::string_view value) {
  value = TrimSpace(value);
  if (value.size() < 6 || !iequals(value.substr(0, 6), "basic ")) return std::nullopt;
  auto decoded = decodeBase64(TrimSpace(value.substr(6)));
  if (!decoded) return std::nullopt;
  // The first colon splits, since a password may hold colons and a user name may not: "a:b:c"
  // gives "a" and "b:c".
  size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return std::make_pair(decoded->substr(0, colon), decoded->substr(colon + 1));
}

}  // namespace orlix::engine::http
