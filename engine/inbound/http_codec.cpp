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

bool isToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return c > 32 && c < 127 && c != ':' && c != '(' && c != ')' && c != ',' && c != '"';
  });
}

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

Parse ParseRequestHead(std::string_view in, RequestHead& out) {
  size_t end = in.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    if (in.size() > kMaxHeadBytes) return Parse::kTooLarge;
    // Reject early what can never become a request line.
    size_t first = in.find("\r\n");
    std::string_view line = in.substr(0, first);
    size_t sp = line.find(' ');
    if (!line.empty() && !isToken(line.substr(0, sp == std::string_view::npos ? line.size() : sp)))
      return Parse::kBad;
    return Parse::kNeedMore;
  }
  if (end + 4 > kMaxHeadBytes) return Parse::kTooLarge;
  std::string_view head = in.substr(0, end);
  size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  size_t sp1 = line.find(' ');
  size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return Parse::kBad;
  out.method = std::string(line.substr(0, sp1));
  out.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  out.version = std::string(line.substr(sp2 + 1));
  if (!isToken(out.method) || out.target.empty() || out.target.find(' ') != std::string::npos ||
      !out.version.starts_with("HTTP/1."))
    return Parse::kBad;
  out.headers.clear();
  size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t next = head.find("\r\n", pos);
    if (next == std::string_view::npos) next = head.size();
    std::string_view h = head.substr(pos, next - pos);
    size_t colon = h.find(':');
    if (colon == std::string_view::npos || !isToken(h.substr(0, colon))) return Parse::kBad;
    if (out.headers.size() >= kMaxHeaders) return Parse::kTooLarge;
    out.headers.emplace_back(std::string(h.substr(0, colon)), std::string(TrimSpace(h.substr(colon + 1))));
    pos = next + 2;
  }
  out.length = end + 4;
  return Parse::kOk;
}

std::optional<Destination> ParseAuthority(std::string_view a, uint16_t default_port) {
  std::string_view host = a;
  std::string_view port_text;
  if (a.starts_with("[")) {
    size_t close = a.find(']');
    if (close == std::string_view::npos) return std::nullopt;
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
  if (!port_text.empty() || a.ends_with(":")) {
    unsigned p = 0;
    auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), p);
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
  size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return std::make_pair(decoded->substr(0, colon), decoded->substr(colon + 1));
}

}  // namespace orlix::engine::http
