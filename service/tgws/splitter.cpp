/*
 * Finds where the next transport packet ends in a run of decrypted bytes, without copying or
 * consuming them. The splitter keeps one flag between calls: after a length it cannot frame, it
 * hands back whatever is pending. The padded cutter keeps no state, fails on an oversized length,
 * and has the length word rewritten for the payload without padding.
 */
#include "service/tgws/splitter.h"

#include <algorithm>

namespace orlix::tgws {

namespace {

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

size_t Splitter::next(ByteView pending) {
  const uint8_t* p = pending.data();
  const size_t avail = pending.size();
  if (avail == 0) return 0;
  if (disabled_) return avail;
  size_t header = 0;
  size_t L = 0;
  if (proto_ == kProtoIntermediate || proto_ == kProtoPadded) {
    if (avail < 4) return 0;
    header = 4;
    L = Le32(p) & 0x7fffffff;
  } else if (proto_ == kProtoAbridged) {
    if (p[0] == 0x7f || p[0] == 0xff) {
      if (avail < 4) return 0;
      header = 4;
      // The 24-bit length counts 4-byte units: 7f 02 00 00 gives 2 * 4 = 8 bytes.
      L = (static_cast<size_t>(p[1]) | static_cast<size_t>(p[2]) << 8 | static_cast<size_t>(p[3]) << 16) * 4;
    } else {
      header = 1;
      L = static_cast<size_t>(p[0] & 0x7f) * 4;
    }
  }
  if (L == 0 || L > kMaxPacket) {
    // Unframeable (an unknown protocol has L 0 too): the rest passes through.
    disabled_ = true;
    return avail;
  }
  if (avail < header + L) return 0;
  return header + L;
}

uint32_t unpad(uint32_t L, ByteView payload) {
  if (L < 24) return L;
  // 64 bits: a hostile data length must not wrap around.
  uint64_t G;
  if (std::all_of(payload.begin(), payload.begin() + 8, [](uint8_t b) { return b == 0; })) {
    G = 20 + static_cast<uint64_t>(Le32(payload.data() + 16));  // an unencrypted message
  } else {
    // Keeps the 24-byte head and whole 16-byte blocks: L 79 gives 24 + 55 / 16 * 16 = 72.
    G = 24 + (L - 24) / 16 * 16;
  }
  // Padding is at most 15 bytes; a result implying more leaves L unchanged.
  if (G < 24 || G > L || L - G > 15) return L;
  return static_cast<uint32_t>(G);
}

Result<std::optional<PaddedPacket>> nextPadded(ByteView pending) {
  if (pending.size() < 4) return std::nullopt;
  const uint32_t d = Le32(pending.data());
  const uint32_t L = d & 0x7fffffff;
  if (L > kMaxPacket) return Fail("padded packet too large");
  if (pending.size() < 4 + static_cast<size_t>(L)) return std::nullopt;
  const uint32_t G = unpad(L, pending.subspan(4, L));
  return PaddedPacket{4 + static_cast<size_t>(L), (d & 0x80000000u) | G, G};
}

}  // namespace orlix::tgws
