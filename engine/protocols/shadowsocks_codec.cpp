/*
 * Derives Shadowsocks keys and seals or opens its two wire forms. The password gives a master key,
 * and that with a salt gives the subkey for one direction of a stream or for one packet.
 * ChunkCipher counts a nonce up with each sealed piece, so both sides must handle the pieces in
 * the same order; packets stand alone.
 */
#include "engine/protocols/shadowsocks_codec.h"

#include <cstring>

#include "common/crypto/hash.h"
#include "common/crypto/proxy_primitives.h"
#include "common/crypto/random.h"

namespace orlix::engine::protocols::shadowsocks {

using crypto::AsBytes;
using crypto::Bytes;
using crypto::ByteView;

std::optional<Method> FindMethod(std::string_view name) {
  if (name == "aes-128-gcm") return Method{crypto::AeadKind::kAes128Gcm, 16};
  if (name == "aes-256-gcm") return Method{crypto::AeadKind::kAes256Gcm, 32};
  if (name == "chacha20-ietf-poly1305" || name == "chacha20-poly1305")
    return Method{crypto::AeadKind::kChaCha20Poly1305, 32};
  return std::nullopt;
}

// Each round hashes the previous digest followed by the password. A 32-byte key takes two rounds:
// MD5(password), then MD5(first digest + password).
Bytes MasterKey(std::string_view password, size_t key_size) {
  Bytes key;
  Bytes prev;
  while (key.size() < key_size) {
    Bytes in = prev;
    in.insert(in.end(), password.begin(), password.end());
    auto d = crypto::Md5(in);
    prev.assign(d.begin(), d.end());
    key.insert(key.end(), d.begin(), d.end());
  }
  key.resize(key_size);
  return key;
}

Bytes Subkey(const Method& m, ByteView master, ByteView salt) {
  auto k = crypto::HkdfSha1(master, salt, AsBytes("ss-subkey"), m.key_size);
  return k ? *k : Bytes();
}

Result<ChunkCipher> ChunkCipher::New(const Method& m, ByteView master, ByteView salt) {
  Bytes sub = Subkey(m, master, salt);
  auto aead = crypto::Aead::New(m.kind, sub);
  if (!aead) return Fail(aead.error());
  return ChunkCipher(std::move(*aead));
}

// Counts with the lowest byte first: FF 00 becomes 00 01, the carry moving on only when a byte
// wraps to 0.
void ChunkCipher::Increment() {
  for (uint8_t& b : nonce_) {
    if (++b != 0) break;
  }
}

void ChunkCipher::Seal(std::span<const uint8_t> plain, std::vector<uint8_t>& out) {
  size_t at = out.size();
  out.resize(at + kLengthSize + plain.size() + kTag);
  // High byte first: a payload of 100 bytes gives 00 64. It is sealed apart from the payload, so
  // each chunk uses two nonces.
  uint8_t len[2] = {static_cast<uint8_t>(plain.size() >> 8), static_cast<uint8_t>(plain.size())};
  aead_.Seal(ByteView(nonce_, 12), ByteView(len, 2), {}, out.data() + at);
  Increment();
  aead_.Seal(ByteView(nonce_, 12), plain, {}, out.data() + at + kLengthSize);
  Increment();
}

std::optional<size_t> ChunkCipher::OpenLength(std::span<const uint8_t> sealed) {
  uint8_t len[2];
  if (sealed.size() != kLengthSize || !aead_.Open(ByteView(nonce_, 12), sealed, {}, len)) return std::nullopt;
  Increment();
  size_t n = static_cast<size_t>((len[0] << 8) | len[1]);
  // The length is authentic by now but must still be within the limit for a chunk.
  if (n > kMaxPayload) return std::nullopt;
  return n;
}

bool ChunkCipher::OpenPayload(std::span<uint8_t> sealed) {
  // Decrypts in place. On failure the nonce stays where it was.
  if (sealed.size() < kTag || !aead_.Open(ByteView(nonce_, 12), sealed, {}, sealed.data())) return false;
  Increment();
  return true;
}

Result<std::vector<uint8_t>> SealPacket(const Method& m, ByteView master, std::span<const uint8_t> plain) {
  std::vector<uint8_t> out(m.key_size + plain.size() + crypto::Aead::kTagSize);
  if (auto r = crypto::RandomFill(std::span<uint8_t>(out.data(), m.key_size)); !r) return Fail(r.error());
  auto aead = crypto::Aead::New(m.kind, Subkey(m, master, ByteView(out.data(), m.key_size)));
  if (!aead) return Fail(aead.error());
  // A fixed nonce will do here, because the random salt gives each packet its own key.
  uint8_t nonce[12] = {};
  aead->Seal(ByteView(nonce, 12), plain, {}, out.data() + m.key_size);
  return out;
}

std::optional<std::span<uint8_t>> OpenPacket(const Method& m, ByteView master, std::span<uint8_t> packet) {
  // Anything shorter cannot hold a salt and a tag, and the sizes computed below rely on both being
  // there.
  if (packet.size() < m.key_size + crypto::Aead::kTagSize) return std::nullopt;
  auto aead = crypto::Aead::New(m.kind, Subkey(m, master, ByteView(packet.data(), m.key_size)));
  if (!aead) return std::nullopt;
  uint8_t nonce[12] = {};
  auto sealed = packet.subspan(m.key_size);
  if (!aead->Open(ByteView(nonce, 12), sealed, {}, sealed.data())) return std::nullopt;
  return sealed.first(sealed.size() - crypto::Aead::kTagSize);
}

}  // namespace orlix::engine::protocols::shadowsocks
