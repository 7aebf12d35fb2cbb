#include "service/tgws/obfuscation.h"

#include <algorithm>
#include <cstring>

#include "common/crypto/hash.h"
#include "common/crypto/random.h"

namespace orlix::tgws {

namespace {

std::array<uint8_t, 32> KeyWithSecret(ByteView material, const Secret& secret) {
  std::array<uint8_t, 48> buf;
  std::copy(material.begin(), material.begin() + 32, buf.begin());
  std::copy(secret.begin(), secret.end(), buf.begin() + 32);
  return crypto::Sha256(buf);
}

void Discard(crypto::AesCtr& s, size_t n) {
  std::array<uint8_t, 64> scratch{};
  s.ApplyInPlace(std::span(scratch.data(), n));
}

bool Forbidden(const FirstPacket& p) {
  static constexpr std::array<std::array<uint8_t, 4>, 7> kStarts = {{
      {'H', 'E', 'A', 'D'},
      {'P', 'O', 'S', 'T'},
      {'G', 'E', 'T', ' '},
      {0xee, 0xee, 0xee, 0xee},
      {0xdd, 0xdd, 0xdd, 0xdd},
      {0x16, 0x03, 0x01, 0x02},
      {'O', 'P', 'T', 'I'},
  }};
  if (p[0] == 0xef) return true;
  for (const auto& s : kStarts) {
    if (std::equal(s.begin(), s.end(), p.begin())) return true;
  }
  return p[4] == 0 && p[5] == 0 && p[6] == 0 && p[7] == 0;
}

}  // namespace

uint32_t protoInt(const Tag& t) {
  return static_cast<uint32_t>(t[0]) | static_cast<uint32_t>(t[1]) << 8 | static_cast<uint32_t>(t[2]) << 16 |
         static_cast<uint32_t>(t[3]) << 24;
}

crypto::AesCtr ctr(ByteView key, ByteView iv) {
  // Sizes are fixed by the callers, so creation cannot fail.
  return std::move(*crypto::AesCtr::New(key, iv));
}

Result<Handshake> parseHandshake(ByteView first, const Secret& secret) {
  if (first.size() < 64) return Fail("bad handshake (wrong secret or protocol)");
  auto key = KeyWithSecret(first.subspan(8, 32), secret);
  auto stream = ctr(key, first.subspan(40, 16));
  FirstPacket plain;
  stream.Apply(first.first(64), plain.data());

  Handshake h;
  std::copy(plain.begin() + 56, plain.begin() + 60, h.tag.begin());
  uint32_t p = protoInt(h.tag);
  if (p != kProtoAbridged && p != kProtoIntermediate && p != kProtoPadded) {
    return Fail("bad handshake (wrong secret or protocol)");
  }
  int v = static_cast<int16_t>(plain[60] | plain[61] << 8);
  h.media = v < 0;
  int n = v < 0 ? -v : v;
  if (n > 9999) {
    h.testDC = true;
    n -= 10000;
  }
  h.dc = n;
  std::copy(first.begin() + 8, first.begin() + 56, h.prekeyIV.begin());
  return h;
}

Result<FirstPacket> relayInit(const Tag& tag, int16_t dcValue) {
  FirstPacket p;
  do {
    if (auto r = crypto::RandomFill(p); !r) return Fail(r.error());
  } while (Forbidden(p));

  std::array<uint8_t, 8> tail;
  std::copy(tag.begin(), tag.end(), tail.begin());
  tail[4] = static_cast<uint8_t>(static_cast<uint16_t>(dcValue) & 0xff);
  tail[5] = static_cast<uint8_t>(static_cast<uint16_t>(dcValue) >> 8);
  if (auto r = crypto::RandomFill(std::span(tail).subspan(6)); !r) return Fail(r.error());

  auto stream = ctr(ByteView(p).subspan(8, 32), ByteView(p).subspan(40, 16));
  std::array<uint8_t, 64> ks{};
  stream.ApplyInPlace(ks);
  for (size_t i = 0; i < 8; ++i) p[56 + i] = tail[i] ^ ks[56 + i];
  return p;
}

CryptoCtx newCrypto(const std::array<uint8_t, 48>& prekeyIV, const Secret& secret, const FirstPacket& relay) {
  const ByteView P(prekeyIV);
  std::array<uint8_t, 48> Pr;
  std::reverse_copy(prekeyIV.begin(), prekeyIV.end(), Pr.begin());
  std::array<uint8_t, 48> Q;
  std::reverse_copy(relay.begin() + 8, relay.begin() + 56, Q.begin());

  CryptoCtx c{
      .cltDec = ctr(KeyWithSecret(P, secret), P.subspan(32, 16)),
      .cltEnc = ctr(KeyWithSecret(Pr, secret), ByteView(Pr).subspan(32, 16)),
      .tgEnc = ctr(ByteView(relay).subspan(8, 32), ByteView(relay).subspan(40, 16)),
      .tgDec = ctr(ByteView(Q).first(32), ByteView(Q).subspan(32, 16)),
  };
  Discard(c.cltDec, 64);
  Discard(c.tgEnc, 64);
  return c;
}

}  // namespace orlix::tgws
