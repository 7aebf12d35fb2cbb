#pragma once
// IP addresses and prefixes as values, with the text forms the network
// configuration and the firewall exchange: dotted quads, RFC 5952 IPv6.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orlix::net {

enum class Family { kV4, kV6 };

class IpAddr {
 public:
  IpAddr() = default;  // the invalid address: no family
  static IpAddr V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  static IpAddr V4(const std::array<uint8_t, 4>& bytes);
  static IpAddr V6(const std::array<uint8_t, 16>& bytes);
  // Dotted quad or IPv6 text (an embedded dotted tail allowed); no zones.
  static std::optional<IpAddr> Parse(std::string_view text);

  bool Valid() const { return kind_ != Kind::kInvalid; }
  bool Is4() const { return kind_ == Kind::kV4; }
  bool Is6() const { return kind_ == Kind::kV6; }
  // An IPv6 address of the form ::ffff:a.b.c.d.
  bool Is4In6() const;
  // The IPv4 address inside an IPv4-mapped IPv6 address; others unchanged.
  IpAddr Unmap() const;
  Family family() const { return Is4() ? Family::kV4 : Family::kV6; }
  bool IsUnspecified() const;

  // Four bytes for IPv4, sixteen for IPv6.
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return Is4() ? 4 : Is6() ? 16 : 0; }
  // The IPv4 address as a number, first byte most significant.
  uint32_t V4Number() const;
  const std::array<uint8_t, 16>& Bytes16() const { return bytes_; }

  // "" for the invalid address.
  std::string String() const;

  auto operator<=>(const IpAddr&) const = default;

 private:
  enum class Kind : uint8_t { kInvalid, kV4, kV6 };
  Kind kind_ = Kind::kInvalid;
  std::array<uint8_t, 16> bytes_{};
};

struct Prefix {
  IpAddr addr;
  int bits = 0;

  // "address/bits"; the address keeps its host bits ("10.211.73.1/30").
  static std::optional<Prefix> Parse(std::string_view text);
  bool Contains(const IpAddr& a) const;
  // The prefix with its host bits cleared.
  Prefix Masked() const;
  std::string String() const;
  auto operator<=>(const Prefix&) const = default;
};

}  // namespace orlix::net
