#pragma once
// The Windows Filtering Platform objects the filter set is made of, as plain
// values: what the firewall code builds, what the system binding translates
// into the fwpuclnt structures and what the simulated engine stores.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orlix::wfp {

// A GUID with the Windows in-memory layout (data1..3 little-endian).
struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};

  // From the registry form "C38D57D1-05A7-4C33-904F-7FBCEEE60E82".
  static consteval Guid Parse(std::string_view s);
  bool IsZero() const { return *this == Guid{}; }
  std::string String() const;  // "{C38D57D1-05A7-4C33-904F-7FBCEEE60E82}"
  bool operator==(const Guid&) const = default;
  auto operator<=>(const Guid&) const = default;
};

namespace detail {
consteval uint32_t Hex(std::string_view s) {
  uint32_t v = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) throw "not a hex digit";  // consteval: a compile error
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}
}  // namespace detail

consteval Guid Guid::Parse(std::string_view s) {
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') throw "not a GUID";
  Guid g;
  g.data1 = detail::Hex(s.substr(0, 8));
  g.data2 = static_cast<uint16_t>(detail::Hex(s.substr(9, 4)));
  g.data3 = static_cast<uint16_t>(detail::Hex(s.substr(14, 4)));
  g.data4[0] = static_cast<uint8_t>(detail::Hex(s.substr(19, 2)));
  g.data4[1] = static_cast<uint8_t>(detail::Hex(s.substr(21, 2)));
  for (int i = 0; i < 6; ++i) g.data4[2 + i] = static_cast<uint8_t>(detail::Hex(s.substr(24 + 2 * i, 2)));
  return g;
}

// The layers and condition fields the filter set uses (the SDK's values).
namespace layer {
inline constexpr Guid kAleAuthConnectV4 = Guid::Parse("C38D57D1-05A7-4C33-904F-7FBCEEE60E82");
inline constexpr Guid kAleAuthRecvAcceptV4 = Guid::Parse("E1CD9FE7-F4B5-4273-96C0-592E487B8650");
inline constexpr Guid kAleAuthConnectV6 = Guid::Parse("4A72393B-319F-44BC-84C3-BA54DCB3B6B4");
inline constexpr Guid kAleAuthRecvAcceptV6 = Guid::Parse("A3B42C97-9F04-4672-B87E-CEE9C483257F");
}  // namespace layer

namespace field {
inline constexpr Guid kAleAppId = Guid::Parse("D78E1E87-8644-4EA5-9437-D809ECEFC971");
inline constexpr Guid kAleUserId = Guid::Parse("AF043A0A-B34D-4F86-979C-C90371AF6E66");
inline constexpr Guid kIpLocalInterface = Guid::Parse("4CD62A49-59C3-4969-B7F3-BDA5D32890A4");
inline constexpr Guid kFlags = Guid::Parse("632CE23B-5167-435C-86D7-E903684AA80C");
inline constexpr Guid kIpProtocol = Guid::Parse("3971EF2B-623E-4F9A-8CB1-6E79B806B9A7");
// The ICMP type and code fields share these keys, as the SDK defines them.
inline constexpr Guid kIpLocalPort = Guid::Parse("0C1BA1AF-5765-453F-AF22-A8F791AC775B");
inline constexpr Guid kIpRemotePort = Guid::Parse("C35A604D-D22B-4E1A-91B4-68F674EE674B");
inline constexpr Guid kIcmpType = kIpLocalPort;
inline constexpr Guid kIcmpCode = kIpRemotePort;
inline constexpr Guid kIpRemoteAddress = Guid::Parse("B235AE9A-1D64-49B8-A44C-5FF3D9095045");
inline constexpr Guid kIpLocalAddress = Guid::Parse("D9EE00DE-C1EF-4617-BFE3-FFD8F5A08957");
}  // namespace field

// The SDK's short name of a layer or field key above ("ALE_AUTH_CONNECT_V4",
// "IP_REMOTE_PORT"), or the GUID's text for any other key.
std::string KeyName(const Guid& key);

// The SDK's FWP_DATA_TYPE values of the kinds used here.
enum class ValueType : uint32_t {
  kUint8 = 1,
  kUint16 = 2,
  kUint32 = 3,
  kUint64 = 4,
  kByteArray16 = 11,
  kByteBlob = 12,
  kSecurityDescriptor = 14,
  kV6AddrMask = 0x101,
};

// FWP_MATCH_TYPE.
enum class MatchType : uint32_t { kEqual = 0, kFlagsAllSet = 6 };

// FWP_ACTION_TYPE.
enum class Action : uint32_t { kBlock = 0x1001, kPermit = 0x1002 };

struct Value {
  ValueType type = ValueType::kUint8;
  uint64_t number = 0;             // the integer kinds
  std::array<uint8_t, 16> v6{};    // kByteArray16 and kV6AddrMask
  uint8_t prefix_length = 0;       // kV6AddrMask
  std::vector<uint8_t> blob;       // kByteBlob and kSecurityDescriptor

  static Value Uint8(uint8_t v) { return {ValueType::kUint8, v}; }
  static Value Uint16(uint16_t v) { return {ValueType::kUint16, v}; }
  static Value Uint32(uint32_t v) { return {ValueType::kUint32, v}; }
  static Value Uint64(uint64_t v) { return {ValueType::kUint64, v}; }
  static Value ByteArray16(const std::array<uint8_t, 16>& a) { return {ValueType::kByteArray16, 0, a}; }
  static Value V6AddrMask(const std::array<uint8_t, 16>& a, uint8_t bits) {
    return {ValueType::kV6AddrMask, 0, a, bits};
  }
  static Value ByteBlob(std::vector<uint8_t> b) { return {ValueType::kByteBlob, 0, {}, 0, std::move(b)}; }
  static Value SecurityDescriptor(std::vector<uint8_t> b) {
    return {ValueType::kSecurityDescriptor, 0, {}, 0, std::move(b)};
  }
  bool operator==(const Value&) const = default;
};

struct Condition {
  Guid field;
  MatchType match = MatchType::kEqual;
  Value value;
  bool operator==(const Condition&) const = default;
};

// Names travel as UTF-8 here and as UTF-16 at the system boundary.
struct DisplayData {
  std::string name;
  std::string description;
  bool operator==(const DisplayData&) const = default;
};

// FWPM_SESSION_FLAG_DYNAMIC
inline constexpr uint32_t kSessionFlagDynamic = 1;
// FWPM_FILTER_FLAG_CLEAR_ACTION_RIGHT
inline constexpr uint32_t kFilterFlagClearActionRight = 8;
// FWP_CONDITION_FLAG_IS_LOOPBACK
inline constexpr uint32_t kConditionFlagIsLoopback = 1;

struct Session {
  DisplayData display;
  uint32_t flags = 0;
  uint32_t txn_wait_timeout_ms = 0;
};

struct Provider {
  Guid key;
  DisplayData display;
  uint32_t flags = 0;
};

struct Sublayer {
  Guid key;
  DisplayData display;
  uint32_t flags = 0;
  Guid provider_key;
  uint16_t weight = 0;
};

struct Filter {
  DisplayData display;
  uint32_t flags = 0;
  Guid provider_key;
  Guid layer;
  Guid sublayer;
  uint8_t weight = 0;  // an FWP_UINT8 weight
  std::vector<Condition> conditions;
  Action action = Action::kBlock;
  bool operator==(const Filter&) const = default;
};

}  // namespace orlix::wfp
