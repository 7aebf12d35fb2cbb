#pragma once
// MTProto transport obfuscation as the proxy sees it: the client's first
// packet keyed by the proxy secret, the proxy's own first packet towards
// Telegram, and the four key streams that re-encrypt every byte between them.

#include <array>
#include <cstdint>

#include "common/crypto/bytes.h"
#include "common/crypto/cipher.h"
#include "common/error.h"

namespace orlix::tgws {

using crypto::Bytes;
using crypto::ByteView;

using Tag = std::array<uint8_t, 4>;
using Secret = std::array<uint8_t, 16>;
using FirstPacket = std::array<uint8_t, 64>;

inline constexpr Tag kAbridged = {0xef, 0xef, 0xef, 0xef};
inline constexpr Tag kIntermediate = {0xee, 0xee, 0xee, 0xee};
inline constexpr Tag kPaddedIntermediate = {0xdd, 0xdd, 0xdd, 0xdd};

inline constexpr uint32_t kProtoAbridged = 0xefefefef;
inline constexpr uint32_t kProtoIntermediate = 0xeeeeeeee;
inline constexpr uint32_t kProtoPadded = 0xdddddddd;

// A tag read as a 32-bit little-endian number.
uint32_t protoInt(const Tag& t);

struct Handshake {
  int dc = 0;
  bool media = false;
  Tag tag{};
  std::array<uint8_t, 48> prekeyIV{};  // bytes 8..55 as received
  bool testDC = false;
};

// AES-256 in counter mode from `key` (32 bytes) and `iv` (16 bytes, the
// initial big-endian counter block).
crypto::AesCtr ctr(ByteView key, ByteView iv);

Result<Handshake> parseHandshake(ByteView first, const Secret& secret);

// The proxy's first packet towards Telegram for `tag` and the signed
// data-centre value (negative for media).
Result<FirstPacket> relayInit(const Tag& tag, int16_t dcValue);

struct CryptoCtx {
  crypto::AesCtr cltDec;  // bytes from the client
  crypto::AesCtr cltEnc;  // bytes to the client
  crypto::AesCtr tgEnc;   // bytes to Telegram
  crypto::AesCtr tgDec;   // bytes from Telegram
};

CryptoCtx newCrypto(const std::array<uint8_t, 48>& prekeyIV, const Secret& secret, const FirstPacket& relay);

}  // namespace orlix::tgws
