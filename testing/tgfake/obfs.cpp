/*
 * Builds and reads the 64-byte hello and the framed packets that follow it. Bytes 8 to 55 of the
 * hello give a 32-byte key and a 16-byte IV for the sender's direction, and the same bytes
 * reversed give the pair for the answers; the client side hashes each key with the secret, the
 * relay side uses it raw. A session's ciphers are running keystreams, so bytes must pass through
 * them once and in stream order, while packet framing works on plain bytes.
 */
#include "testing/tgfake/obfs.h"

#include <algorithm>

#include "common/crypto/hash.h"
#include "common/crypto/random.h"

namespace orlix::tgfake {

namespace {

// The result is unwrapped unchecked, so callers must pass a 32-byte key and a 16-byte IV.
crypto::AesCtr Ctr(ByteView key, ByteView iv) { return std::move(*crypto::AesCtr::New(key, iv)); }

std::array<uint8_t, 32> Keyed(ByteView k, const std::array<uint8_t, 16>& secret) {
  Bytes b(k.begin(), k.begin() + 32);
  b.insert(b.end(), secret.begin(), secret.end());
  return crypto::Sha256(b);
}

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

ClientSession NewClientRawTag(const std::array<uint8_t, 16>& secret, std::array<uint8_t, 4> tag, int16_t dcValue) {
  std::array<uint8_t, 64> p;
  (void)crypto::RandomFill(p);
  p[0] = 0x55;  // never a forbidden start
  std::copy(tag.begin(), tag.end(), p.begin() + 56);
  p[60] = static_cast<uint8_t>(static_cast<uint16_t>(dcValue));
  p[61] = static_cast<uint8_t>(static_cast<uint16_t>(dcValue) >> 8);

  // Running all 64 bytes through the cipher leaves it at offset 64, where the first packet starts.
  // Only bytes 56 to 63 are then replaced by their encrypted form, since the receiver needs the
  // key and IV in clear.
  auto enc = Ctr(Keyed(ByteView(p).subspan(8), secret), ByteView(p).subspan(40, 16));
  std::array<uint8_t, 64> encrypted;
  enc.Apply(p, encrypted.data());
  std::copy(encrypted.begin() + 56, encrypted.end(), p.begin() + 56);

  std::array<uint8_t, 48> rev;
  std::reverse_copy(p.begin() + 8, p.begin() + 56, rev.begin());
  auto dec = Ctr(Keyed(rev, secret), ByteView(rev).subspan(32, 16));
  return {p, std::move(enc), std::move(dec)};
}

ClientSession NewClient(const std::array<uint8_t, 16>& secret, uint32_t proto, int16_t dcValue) {
  std::array<uint8_t, 4> tag;
  for (int i = 0; i < 4; ++i) tag[i] = static_cast<uint8_t>(proto >> (8 * i));
  return NewClientRawTag(secret, tag, dcValue);
}

Result<TelegramSession> AcceptRelay(ByteView first) {
  if (first.size() != 64) return Fail("relay hello is not 64 bytes");
  auto dec = Ctr(first.subspan(8, 32), first.subspan(40, 16));
  std::array<uint8_t, 64> plain;
  dec.Apply(first, plain.data());
  uint32_t proto = Le32(plain.data() + 56);
  // A wrong key turns the tag into noise, so this check also catches a bad derivation.
  if (proto != kAbridged && proto != kIntermediate && proto != kPadded) return Fail("relay hello: unknown tag");
  std::array<uint8_t, 48> rev;
  std::reverse_copy(first.begin() + 8, first.begin() + 56, rev.begin());
  auto enc = Ctr(ByteView(rev).first(32), ByteView(rev).subspan(32, 16));
  // Low byte first and signed: 0xfe 0xff reads as -2.
  int16_t dc = static_cast<int16_t>(plain[60] | plain[61] << 8);
  return TelegramSession{proto, dc, std::move(dec), std::move(enc)};
}

Bytes EncodePacket(uint32_t proto, ByteView payload, size_t padding) {
  Bytes out;
  if (proto == kAbridged) {
    const size_t words = payload.size() / 4;
    // 504 bytes are 126 words and take one length byte; 508 bytes are 127 words and need the
    // four-byte form, which 0x7f announces.
    if (words < 0x7f) {
      out.push_back(static_cast<uint8_t>(words));
    } else {
      out = {0x7f, static_cast<uint8_t>(words), static_cast<uint8_t>(words >> 8), static_cast<uint8_t>(words >> 16)};
    }
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
  }
  const uint32_t L = static_cast<uint32_t>(payload.size() + padding);
  out.resize(4 + L);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(L >> (8 * i));
  std::copy(payload.begin(), payload.end(), out.begin() + 4);
  (void)crypto::RandomFill(std::span(out).subspan(4 + payload.size()));
  return out;
}

Result<std::vector<Bytes>> PacketReader::Feed(ByteView plain) {
  buf_.insert(buf_.end(), plain.begin(), plain.end());
  std::vector<Bytes> out;
  size_t pos = 0;
  while (pos < buf_.size()) {
    size_t header, L;
    const uint8_t* p = buf_.data() + pos;
    const size_t avail = buf_.size() - pos;
    if (proto_ == kAbridged) {
      if (p[0] == 0x7f || p[0] == 0xff) {
        if (avail < 4) break;
        header = 4;
        L = (static_cast<size_t>(p[1]) | static_cast<size_t>(p[2]) << 8 | static_cast<size_t>(p[3]) << 16) * 4;
      } else {
        header = 1;
        L = static_cast<size_t>(p[0] & 0x7f) * 4;
      }
    } else if (proto_ == kIntermediate || proto_ == kPadded) {
      if (avail < 4) break;
      header = 4;
      L = Le32(p) & 0x7fffffff;
    } else {
      return Fail("unknown framing");
    }
    if (L == 0) return Fail("zero-length packet");
    // An incomplete packet stays buffered from its header on, and the next Feed parses it again.
    if (avail < header + L) break;
    out.emplace_back(p + header, p + header + L);
    pos += header + L;
  }
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(pos));
  return out;
}

}  // namespace orlix::tgfake
