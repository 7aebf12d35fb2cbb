#pragma once
// The two far ends of the Telegram proxy, for tests: a client that speaks the
// obfuscated transport with the proxy secret, and Telegram's side that takes
// the proxy's own first packet. Both are written from the protocol, not from
// the proxy's code, so a wrong key derivation there cannot pass.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/crypto/bytes.h"
#include "common/crypto/cipher.h"
#include "common/error.h"

namespace orlix::tgfake {

using crypto::Bytes;
using crypto::ByteView;

inline constexpr uint32_t kAbridged = 0xefefefef;
inline constexpr uint32_t kIntermediate = 0xeeeeeeee;
inline constexpr uint32_t kPadded = 0xdddddddd;

struct ClientSession {
  std::array<uint8_t, 64> hello;  // the first packet to send
  crypto::AesCtr enc;             // for bytes to the proxy (already past the hello)
  crypto::AesCtr dec;             // for bytes from the proxy
};

// `dcValue`: the DC number, +10000 for a test DC, negated for media.
ClientSession NewClient(const std::array<uint8_t, 16>& secret, uint32_t proto, int16_t dcValue);
// A client hello with arbitrary 4 tag bytes (for rejection tests).
ClientSession NewClientRawTag(const std::array<uint8_t, 16>& secret, std::array<uint8_t, 4> tag, int16_t dcValue);

struct TelegramSession {
  uint32_t proto = 0;
  int16_t dcValue = 0;
  crypto::AesCtr dec;  // for bytes from the proxy (already past the first packet)
  crypto::AesCtr enc;  // for bytes to the proxy
};

// Telegram's reading of the proxy's first packet; fails on an unknown tag.
Result<TelegramSession> AcceptRelay(ByteView first);

// One transport packet in `proto` framing. Padded intermediate appends
// `padding` random bytes; abridged needs a payload that is a multiple of 4.
Bytes EncodePacket(uint32_t proto, ByteView payload, size_t padding = 0);

// Whole packets out of a plain byte stream; their payloads (padding included).
class PacketReader {
 public:
  explicit PacketReader(uint32_t proto) : proto_(proto) {}
  // Fails on a length of 0 or an unknown framing.
  Result<std::vector<Bytes>> Feed(ByteView plain);
  size_t Pending() const { return buf_.size(); }

 private:
  uint32_t proto_;
  Bytes buf_;
};

}  // namespace orlix::tgfake
