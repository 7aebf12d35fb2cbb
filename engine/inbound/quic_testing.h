#pragma once
// Builds QUIC client Initial packets for tests, protected the way a client
// protects them, and ClientHello messages of a chosen size.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/crypto/cipher.h"
#include "common/crypto/proxy_primitives.h"
#include "engine/inbound/quic_sniff.h"

namespace orlix::engine::quic_testing {

using Bytes = std::vector<uint8_t>;

inline void appendVarint(Bytes& out, uint64_t v) {
  if (v < 64) {
    out.push_back(static_cast<uint8_t>(v));
  } else if (v < 16384) {
    out.push_back(static_cast<uint8_t>(0x40 | (v >> 8)));
    out.push_back(static_cast<uint8_t>(v));
  } else {
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>((i == 7 ? 0xc0 : 0) | ((v >> (8 * i)) & 0xff)));
  }
}

inline Bytes CryptoFrame(uint64_t offset, std::span<const uint8_t> data) {
  Bytes f{0x06};
  appendVarint(f, offset);
  appendVarint(f, data.size());
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// A ClientHello handshake message naming `sni` (none when empty) whose key
// share has `share` bytes: 1216 + 32 is what a post-quantum hybrid offers.
inline Bytes ClientHello(const std::string& sni, size_t share = 32) {
  auto u16 = [](Bytes& b, size_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
  };
  Bytes ext;
  if (!sni.empty()) {
    u16(ext, 0);
    u16(ext, sni.size() + 5);
    u16(ext, sni.size() + 3);
    ext.push_back(0);
    u16(ext, sni.size());
    ext.insert(ext.end(), sni.begin(), sni.end());
  }
  u16(ext, 51);  // key_share
  u16(ext, share + 6);
  u16(ext, share + 4);
  u16(ext, 0x11ec);
  u16(ext, share);
  for (size_t i = 0; i < share; ++i) ext.push_back(static_cast<uint8_t>(i * 7));
  Bytes body{0x03, 0x03};
  for (int i = 0; i < 32; ++i) body.push_back(static_cast<uint8_t>(i));
  body.push_back(0);  // session id
  u16(body, 2);
  u16(body, 0x1301);
  body.push_back(1);
  body.push_back(0);
  u16(body, ext.size());
  body.insert(body.end(), ext.begin(), ext.end());
  Bytes m{0x01, static_cast<uint8_t>(body.size() >> 16), static_cast<uint8_t>(body.size() >> 8),
          static_cast<uint8_t>(body.size())};
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

// A protected client Initial packet with packet number `pn` (sent in four
// bytes) carrying `frames`, padded with PADDING frames to `size` bytes.
inline Bytes Initial(uint32_t version, std::span<const uint8_t> dcid, uint64_t pn, std::span<const uint8_t> frames,
                     size_t size = 1200) {
  constexpr size_t kPn = 4, kTag = crypto::Aead::kTagSize;
  uint8_t type = version == kQuicVersion2 ? 1 : 0;
  Bytes p{static_cast<uint8_t>(0xc0 | (type << 4) | (kPn - 1))};
  for (int i = 3; i >= 0; --i) p.push_back(static_cast<uint8_t>(version >> (8 * i)));
  p.push_back(static_cast<uint8_t>(dcid.size()));
  p.insert(p.end(), dcid.begin(), dcid.end());
  p.push_back(0);  // source connection id
  p.push_back(0);  // token
  size_t header = p.size() + 2;
  size_t payload = std::max(frames.size(), size > header + kPn + kTag ? size - header - kPn - kTag : 0);
  size_t length = kPn + payload + kTag;
  p.push_back(static_cast<uint8_t>(0x40 | (length >> 8)));
  p.push_back(static_cast<uint8_t>(length));
  size_t pn_offset = p.size();
  for (int i = 3; i >= 0; --i) p.push_back(static_cast<uint8_t>(pn >> (8 * i)));
  Bytes plain(frames.begin(), frames.end());
  plain.resize(payload, 0);
  auto keys = *QuicClientInitialKeys(version, dcid);
  std::array<uint8_t, 12> nonce = keys.iv;
  for (size_t i = 0; i < 8; ++i) nonce[4 + i] ^= static_cast<uint8_t>(pn >> (56 - 8 * i));
  Bytes sealed(plain.size() + kTag);
  auto aead = crypto::Aead::New(crypto::AeadKind::kAes128Gcm, keys.key);
  aead->Seal(nonce, plain, p, sealed.data());
  p.insert(p.end(), sealed.begin(), sealed.end());
  auto mask = *crypto::Aes128EncryptBlock(keys.hp, std::span<const uint8_t>(p).subspan(pn_offset + kPn, 16));
  p[0] ^= mask[0] & 0x0f;
  for (size_t i = 0; i < kPn; ++i) p[pn_offset + i] ^= mask[1 + i];
  return p;
}

// What a browser sends first: a ClientHello with post-quantum key shares,
// which fills two v1 Initials.
inline std::vector<Bytes> BrowserInitials(const std::string& sni, std::span<const uint8_t> dcid) {
  Bytes hello = ClientHello(sni, 1216 + 32);
  std::span<const uint8_t> h(hello);
  return {Initial(kQuicVersion1, dcid, 0, CryptoFrame(0, h.first(800))),
          Initial(kQuicVersion1, dcid, 1, CryptoFrame(800, h.subspan(800)))};
}

}  // namespace orlix::engine::quic_testing
