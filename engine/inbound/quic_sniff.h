#pragma once
// Finds the server name in the first datagrams of a QUIC connection. A
// client's Initial packets (QUIC versions 1 and 2) are protected with keys
// anyone can derive from the packet itself; their CRYPTO frames carry the TLS
// ClientHello, which browsers with post-quantum key shares split over two
// datagrams, and whose pieces may come in any order.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/inbound/sniff.h"

namespace orlix::engine {

inline constexpr uint32_t kQuicVersion1 = 0x00000001;
inline constexpr uint32_t kQuicVersion2 = 0x6b3343cf;

struct QuicInitialKeys {
  std::array<uint8_t, 16> key{};
  std::array<uint8_t, 12> iv{};
  std::array<uint8_t, 16> hp{};
};

// The keys of the Initial packets a client sends to `dcid`; nullopt for a
// version other than 1 and 2.
std::optional<QuicInitialKeys> QuicClientInitialKeys(uint32_t version, std::span<const uint8_t> dcid);

// Takes the datagrams of one flow in the order they came. kNeedMore while
// the ClientHello is incomplete, then kOk with protocol "quic"; kNo, for good,
// on the first datagram that is not what a QUIC client sends first, or once
// the limits are reached.
class QuicSniffer {
 public:
  static constexpr size_t kMaxDatagrams = 4;
  static constexpr size_t kMaxHello = 8 * 1024;

  Sniffed Add(std::span<const uint8_t> datagram);

 private:
  enum class Packet { kInitial, kOther, kBad };
  Packet take(std::span<const uint8_t>& rest);
  bool frames(std::span<const uint8_t> plain);
  bool crypto(uint64_t offset, std::span<const uint8_t> data);
  Sniffed verdict();

  Sniffed result_{Sniffed::Status::kNeedMore, {}, {}};
  size_t datagrams_ = 0;
  uint32_t version_ = 0;  // set by the first Initial that decrypts
  std::vector<uint8_t> dcid_;
  std::optional<QuicInitialKeys> keys_;
  std::vector<uint8_t> hello_;  // the CRYPTO stream, each byte at its offset
  std::vector<bool> have_;
};

}  // namespace orlix::engine
