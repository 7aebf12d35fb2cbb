/*
 * Turns IPv4 and IPv6 text into address and prefix values and back into canonical text. Parsing
 * picks the family by the presence of a colon, and both parsers refuse input unless all of it is
 * consumed. Addresses share one 16-byte array, of which IPv4 uses the first four bytes and leaves
 * the rest zero. Prefix membership is decided by clearing the host bits on both sides and
 * comparing the results.
 */
#include "common/net/ip.h"

#include <charconv>
#include <cstdio>

namespace orlix::net {
namespace {

// Takes four decimal parts off the front of the view, each after the first preceded by a dot. Text
// left over at the end, as in "1.2.3.4.5", is refused.
std::optional<std::array<uint8_t, 4>> ParseV4(std::string_view s) {
  std::array<uint8_t, 4> out{};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    // Counting goes up to four digits, one more than allowed, so that an overlong part is noticed.
    // The value is then at most 999 and cannot overflow before the range check.
    size_t n = 0;
    while (n < s.size() && n < 4 && s[n] >= '0' && s[n] <= '9') ++n;
    // Leading zeros are refused: "010" reads as octal in some parsers.
    if (n == 0 || n > 3 || (n > 1 && s[0] == '0')) return std::nullopt;
    unsigned v = 0;
    std::from_chars(s.data(), s.data() + n, v);
    if (v > 255) return std::nullopt;
    out[i] = static_cast<uint8_t>(v);
    s.remove_prefix(n);
  }
  if (!s.empty()) return std::nullopt;
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes groups left to right without a gap and remembers where "::" stood; the bytes after it are
// moved to the end once the length is known.
std::optional<std::array<uint8_t, 16>> ParseV6(std::string_view s) {
  std::array<uint8_t, 16> out{};
  int filled = 0;     // bytes written
  int ellipsis = -1;  // byte index where "::" stands
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return out;
  }
  while (!s.empty()) {
    size_t n = 0;
    while (n < s.size() && n < 5 && HexDigit(s[n]) >= 0) ++n;
    // The digits of a dotted part are hex digits too, so the scan stops at the dot. Nothing has
    // been consumed yet, and ParseV4 gets the whole remaining text.
    if (n < s.size() && s[n] == '.') {
      // A dotted IPv4 tail fills the last four bytes.
      if (filled > 12) return std::nullopt;
      auto v4 = ParseV4(s);
      if (!v4) return std::nullopt;
      for (uint8_t b : *v4) out[filled++] = b;
      s = {};
      break;
    }
    // A group needs two free bytes, so a ninth group fails here, as does a lone leading colon,
    // where n is 0.
    if (n == 0 || n > 4 || filled > 14) return std::nullopt;
    unsigned v = 0;
    for (size_t i = 0; i < n; ++i) v = v * 16 + static_cast<unsigned>(HexDigit(s[i]));
    out[filled++] = static_cast<uint8_t>(v >> 8);
    out[filled++] = static_cast<uint8_t>(v);
    s.remove_prefix(n);
    if (s.empty()) break;
    if (s.front() != ':') return std::nullopt;
    s.remove_prefix(1);
    if (!s.empty() && s.front() == ':') {
      if (ellipsis >= 0) return std::nullopt;
      ellipsis = filled;
      s.remove_prefix(1);
      if (s.empty()) break;
    } else if (s.empty()) {
      return std::nullopt;  // a trailing single colon
    }
  }
  if (ellipsis >= 0) {
    // "::" has to stand for at least one group, so eight written groups leave no room for it.
    if (filled == 16) return std::nullopt;
    int tail = filled - ellipsis;
    for (int i = 0; i < tail; ++i) out[15 - i] = out[filled - 1 - i];
    for (int i = ellipsis; i < 16 - tail; ++i) out[i] = 0;
  } else if (filled != 16) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

IpAddr IpAddr::V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return V4(std::array<uint8_t, 4>{a, b, c, d}); }

IpAddr IpAddr::V4(const std::array<uint8_t, 4>& bytes) {
  IpAddr r;
  r.kind_ = Kind::kV4;
  for (int i = 0; i < 4; ++i) r.bytes_[i] = bytes[i];
  return r;
}

IpAddr IpAddr::V6(const std::array<uint8_t, 16>& bytes) {
  IpAddr r;
  r.kind_ = Kind::kV6;
  r.bytes_ = bytes;
  return r;
}

std::optional<IpAddr> IpAddr::Parse(std::string_view text) {
  if (text.find(':') == std::string_view::npos) {
    if (auto v4 = ParseV4(text)) return V4(*v4);
    return std::nullopt;
  }
  if (auto v6 = ParseV6(text)) return V6(*v6);
  return std::nullopt;
}

bool IpAddr::Is4In6() const {
  if (!Is6()) return false;
  for (int i = 0; i < 10; ++i)
    if (bytes_[i] != 0) return false;
  return bytes_[10] == 0xff && bytes_[11] == 0xff;
}

IpAddr IpAddr::Unmap() const {
  if (!Is4In6()) return *this;
  return V4(bytes_[12], bytes_[13], bytes_[14], bytes_[15]);
}

bool IpAddr::IsUnspecified() const {
  // An invalid address has size 0, so the loop alone would report it as unspecified.
  if (!Valid()) return false;
  for (size_t i = 0; i < size(); ++i)
    if (bytes_[i] != 0) return false;
  return true;
}

// Meaningful for IPv4 only; the family is not checked. Widening before the shift keeps a first
// byte of 128 or more out of the sign bit of int.
uint32_t IpAddr::V4Number() const {
  return uint32_t{bytes_[0]} << 24 | uint32_t{bytes_[1]} << 16 | uint32_t{bytes_[2]} << 8 | bytes_[3];
}

std::string IpAddr::String() const {
  char buf[64];
  if (Is4()) {
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", bytes_[0], bytes_[1], bytes_[2], bytes_[3]);
    return buf;
  }
  if (!Is6()) return "";
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>(bytes_[2 * i] << 8 | bytes_[2 * i + 1]);
  // RFC 5952: the longest run of two or more zero groups becomes "::", the
  // first such run on a tie.
  int best = -1, best_len = 1;
  // best_len starts at 1 and the comparison is strict, so a single zero group stays "0" and the
  // earlier of two equal runs wins.
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  if (Is4In6()) {
    std::snprintf(buf, sizeof buf, "::ffff:%u.%u.%u.%u", bytes_[12], bytes_[13], bytes_[14], bytes_[15]);
    return buf;
  }
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // Together with the loop's own increment this steps past the whole run.
      i += best_len - 1;
      continue;
    }
    // No separator follows "::", which already ends in a colon.
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", groups[i]);
    out += buf;
  }
  return out;
}

std::optional<Prefix> Prefix::Parse(std::string_view text) {
  size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto addr = IpAddr::Parse(text.substr(0, slash));
  std::string_view bits_text = text.substr(slash + 1);
  int bits = -1;
  auto [end, ec] = std::from_chars(bits_text.data(), bits_text.data() + bits_text.size(), bits);
  if (!addr || ec != std::errc() || end != bits_text.data() + bits_text.size() || bits_text.empty()) return std::nullopt;
  // from_chars accepts a minus sign, so "/-1" gets this far and is refused here.
  if (bits < 0 || bits > static_cast<int>(addr->size()) * 8) return std::nullopt;
  return Prefix{*addr, bits};
}

bool Prefix::Contains(const IpAddr& a) const {
  // Families must match, so an IPv4-mapped IPv6 address is not inside an IPv4 prefix unless the
  // caller unmaps it first.
  if (!addr.Valid() || a.Is4() != addr.Is4() || a.Is6() != addr.Is6()) return false;
  return Prefix{a, bits}.Masked().addr == Masked().addr;
}

Prefix Prefix::Masked() const {
  std::array<uint8_t, 16> b{};
  for (size_t i = 0; i < addr.size(); ++i) {
    int keep = bits - static_cast<int>(i) * 8;
    uint8_t mask = keep >= 8 ? 0xff : keep <= 0 ? 0 : static_cast<uint8_t>(0xff << (8 - keep));
    b[i] = addr.data()[i] & mask;
  }
  if (addr.Is4()) return Prefix{IpAddr::V4({b[0], b[1], b[2], b[3]}), bits};
  return Prefix{IpAddr::V6(b), bits};
}

std::string Prefix::String() const { return addr.String() + "/" + std::to_string(bits); }

}  // namespace orlix::net
