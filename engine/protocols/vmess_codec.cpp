/*
 * Builds and opens the cryptographic framing of a VMess client connection. NewSessionKeys makes
 * the secrets, SealRequestHeader delivers the request half to the server under a key derived from
 * the user id, and OpenResponseLength then OpenResponseHeader check the reply with the response
 * half. Body data goes through a ChunkCipher, whose mask stream and chunk counter advance with
 * each chunk, so both ends must handle chunks in the same order. A failed random draw or cipher
 * setup throws, while received bytes that do not authenticate are reported through the return
 * value.
 */
#include "engine/protocols/vmess_codec.h"

#include <cstring>
#include <string_view>

#include <zlib.h>

#include "common/crypto/hash.h"
#include "common/crypto/random.h"
#include "engine/protocols/address_codec.h"
#include "engine/transport/buffered_reader.h"

namespace orlix::engine::protocols::vmess {

namespace {

using crypto::AsBytes;
using crypto::ByteView;
using crypto::Bytes;

// H_0 is SHA-256; H_i is HMAC over H_{i-1} keyed with keys[i-1]. Every
// construction keeps SHA-256's block (64) and output (32) sizes.
Bytes NestedHash(std::span<const ByteView> keys, size_t level, ByteView msg) {
  // Each level calls the one below twice, so keys of at most 64 bytes cost 2^level SHA-256 runs: a
  // label plus two path elements under the fixed root key is level 4, or 16 runs.
  if (level == 0) {
    auto d = crypto::Sha256(msg);
    return Bytes(d.begin(), d.end());
  }
  ByteView key = keys[level - 1];
  Bytes k(64, 0);
  // As in HMAC, a key longer than the block is hashed first, here with the construction one level
  // down, and a shorter one is padded with zeros.
  if (key.size() > 64) {
    Bytes hk = NestedHash(keys, level - 1, key);
    std::copy(hk.begin(), hk.end(), k.begin());
  } else {
    std::copy(key.begin(), key.end(), k.begin());
  }
  Bytes inner(64 + msg.size());
  for (size_t i = 0; i < 64; ++i) inner[i] = k[i] ^ 0x36;
  std::copy(msg.begin(), msg.end(), inner.begin() + 64);
  Bytes ih = NestedHash(keys, level - 1, inner);
  Bytes outer(64 + ih.size());
  for (size_t i = 0; i < 64; ++i) outer[i] = k[i] ^ 0x5c;
  std::copy(ih.begin(), ih.end(), outer.begin() + 64);
  return NestedHash(keys, level - 1, outer);
}

std::array<uint8_t, 16> Kdf16(ByteView key, std::initializer_list<ByteView> path) {
  auto full = Kdf(key, path);
  std::array<uint8_t, 16> out;
  std::memcpy(out.data(), full.data(), 16);
  return out;
}

uint32_t Fnv1a(ByteView data) {
  // The xor must come before the multiply (FNV-1a, not FNV-1), and the product is meant to wrap at
  // 32 bits.
  uint32_t h = 2166136261u;
  for (uint8_t b : data) {
    h ^= b;
    h *= 16777619u;
  }
  return h;
}

void PutBigEndian(uint8_t* p, uint64_t v, int bytes) {
  // Fills from the last byte backwards, so 0x1234 in 2 bytes becomes 12 34. Bits of v above the
  // requested width are dropped.
  for (int i = bytes - 1; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

crypto::Aead GcmOrThrow(ByteView key) {
  auto a = crypto::Aead::New(crypto::AeadKind::kAes128Gcm, key);
  // The dereference below relies on this call not returning.
  if (!a) transport::ThrowProtocolError("vmess: " + a.error().Text());
  return std::move(*a);
}

// The view does not own the bytes, so the array has to outlive it.
template <size_t N>
ByteView View(const std::array<uint8_t, N>& a) { return ByteView(a.data(), N); }

void RandomOrThrow(std::span<uint8_t> out) {
  if (auto r = crypto::RandomFill(out); !r) transport::ThrowProtocolError("vmess: " + r.error().Text());
}

}  // namespace

std::array<uint8_t, 32> Kdf(ByteView key, std::initializer_list<ByteView> path) {
  std::vector<ByteView> keys;
  // The fixed label is keys[0], the innermost HMAC key, and the path elements key the outer levels
  // in order. The `key` argument is the message being hashed, not an HMAC key.
  keys.push_back(AsBytes("VMess AEAD KDF"));
  keys.insert(keys.end(), path.begin(), path.end());
  Bytes h = NestedHash(keys, keys.size(), key);
  std::array<uint8_t, 32> out;
  std::memcpy(out.data(), h.data(), 32);
  return out;
}

std::array<uint8_t, 16> CmdKey(const Uuid& id) {
  Bytes in(id.begin(), id.end());
  // The salt enters as its 36 text characters, dashes included, not as parsed UUID bytes. The
  // server computes the same digest, so any change here breaks authentication.
  constexpr std::string_view kSalt = "c48619fe-8f02-49e0-b9e9-edf763e17e21";
  in.insert(in.end(), kSalt.begin(), kSalt.end());
  return crypto::Md5(in);
}

SessionKeys NewSessionKeys() {
  SessionKeys k;
  RandomOrThrow(k.request_key);
  RandomOrThrow(k.request_iv);
  RandomOrThrow(std::span<uint8_t>(&k.response_auth, 1));
  // The response key and IV are the first 16 bytes of the SHA-256 of their request counterparts.
  // The server can derive them from the request header, so they are never sent.
  auto rk = crypto::Sha256(View(k.request_key));
  auto ri = crypto::Sha256(View(k.request_iv));
  std::memcpy(k.response_key.data(), rk.data(), 16);
  std::memcpy(k.response_iv.data(), ri.data(), 16);
  return k;
}

std::vector<uint8_t> SealRequestHeader(const Uuid& id, const SessionKeys& keys, Security security,
                                       Command command, const Address& address, uint16_t port,
                                       int64_t unix_seconds) {
  auto cmd_key = CmdKey(id);

  // Plain header: version, body iv and key, response auth, options (chunk
  // stream | length masking), padding length and security, reserved,
  // command, destination, padding, FNV-1a of all before it.
  Bytes header;
  header.reserve(64 + address.domain.size());
  header.push_back(1);
  header.insert(header.end(), keys.request_iv.begin(), keys.request_iv.end());
  header.insert(header.end(), keys.request_key.begin(), keys.request_key.end());
  header.push_back(keys.response_auth);
  // These bits must agree with ChunkCipher, which frames and masks chunks for every Security
  // value, kNone included.
  header.push_back(0x01 | 0x04);
  uint8_t padding_len = 0;
  RandomOrThrow(std::span<uint8_t>(&padding_len, 1));
  // 256 is a multiple of 16, so the remainder stays uniform over 0 to 15. A drawn 37 gives 5, and
  // with security 3 the byte below is 0x53.
  padding_len %= 16;
  header.push_back(static_cast<uint8_t>((padding_len << 4) | static_cast<uint8_t>(security)));
  header.push_back(0);
  header.push_back(static_cast<uint8_t>(command));
  if (command != Command::kMux) AppendPortFirstAddress(header, address, port);
  size_t pad_at = header.size();
  header.resize(pad_at + padding_len);
  RandomOrThrow(std::span<uint8_t>(header.data() + pad_at, padding_len));
  uint8_t fnv[4];
  // The checksum is taken before its own four bytes are appended, and it covers the random padding
  // too.
  PutBigEndian(fnv, Fnv1a(header), 4);
  header.insert(header.end(), fnv, fnv + 4);

  // Authentication id: time, random, CRC-32 of both, in one AES block.
  std::array<uint8_t, 16> auth_plain{};
  PutBigEndian(auth_plain.data(), static_cast<uint64_t>(unix_seconds), 8);
  RandomOrThrow(std::span<uint8_t>(auth_plain.data() + 8, 4));
  // The CRC covers bytes 0 to 11 (8 of time, 4 random) and fills bytes 12 to 15, so it has to come
  // after both are written.
  PutBigEndian(auth_plain.data() + 12, crc32(0, auth_plain.data(), 12), 4);
  auto auth_key = Kdf16(View(cmd_key), {AsBytes("AES Auth ID Encryption")});
  auto auth_id = crypto::Aes128EncryptBlock(View(auth_key), View(auth_plain));
  if (!auth_id) transport::ThrowProtocolError("vmess: " + auth_id.error().Text());

  std::array<uint8_t, 8> nonce8;
  RandomOrThrow(nonce8);
  // These views point at locals that stay alive until the last Seal below. Mixing the
  // authentication id and nonce into each derivation gives every request its own header keys.
  ByteView aid = View(*auth_id), n8 = View(nonce8), ck = View(cmd_key);

  // The parts start at offsets 0 (authentication id), 16 (2-byte length plus tag), 34 (nonce) and
  // 42 (header plus tag). A 60-byte header gives 118 bytes in all.
  std::vector<uint8_t> out(16 + 18 + 8 + header.size() + 16);
  std::memcpy(out.data(), auth_id->data(), 16);

  uint8_t len_field[2];
  // The length sent is that of the plain header; the 16-byte tag is not counted.
  PutBigEndian(len_field, header.size(), 2);
  auto len_key = Kdf16(ck, {AsBytes("VMess Header AEAD Key_Length"), aid, n8});
  auto len_iv = Kdf(ck, {AsBytes("VMess Header AEAD Nonce_Length"), aid, n8});
  // Kdf yields 32 bytes, of which GCM takes the first 12 as its nonce. The authentication id is
  // the associated data of both seals, binding them to this request.
  GcmOrThrow(View(len_key)).Seal(ByteView(len_iv.data(), 12), ByteView(len_field, 2), aid, out.data() + 16);

  std::memcpy(out.data() + 34, nonce8.data(), 8);
  auto hdr_key = Kdf16(ck, {AsBytes("VMess Header AEAD Key"), aid, n8});
  auto hdr_iv = Kdf(ck, {AsBytes("VMess Header AEAD Nonce"), aid, n8});
  GcmOrThrow(View(hdr_key)).Seal(ByteView(hdr_iv.data(), 12), header, aid, out.data() + 42);
  return out;
}

std::optional<size_t> OpenResponseLength(const SessionKeys& keys, std::span<const uint8_t> sealed) {
  if (sealed.size() != kResponseLengthSize) return std::nullopt;
  auto key = Kdf16(View(keys.response_key), {AsBytes("AEAD Resp Header Len Key")});
  auto iv = Kdf(View(keys.response_iv), {AsBytes("AEAD Resp Header Len IV")});
  uint8_t plain[2];
  if (!GcmOrThrow(View(key)).Open(ByteView(iv.data(), 12), sealed, {}, plain)) return std::nullopt;
  // The tag is not included: plain bytes 00 28 mean 40, so 56 sealed bytes follow.
  return static_cast<size_t>((plain[0] << 8) | plain[1]);
}

bool OpenResponseHeader(const SessionKeys& keys, std::span<uint8_t> sealed) {
  // Room for the tag and the four fixed bytes, so reading sealed[0] after opening is in range.
  if (sealed.size() < 16 + 4) return false;
  auto key = Kdf16(View(keys.response_key), {AsBytes("AEAD Resp Header Key")});
  auto iv = Kdf(View(keys.response_iv), {AsBytes("AEAD Resp Header IV")});
  // Decrypts in place, so `sealed` starts with the plain header afterwards.
  if (!GcmOrThrow(View(key)).Open(ByteView(iv.data(), 12), sealed, {}, sealed.data())) return false;
  // Response auth, options, command, command length (a dynamic-port command
  // is not used with AEAD servers and is ignored).
  return sealed[0] == keys.response_auth;
}

ChunkCipher::ChunkCipher(Security security, std::span<const uint8_t, 16> key, std::span<const uint8_t, 16> iv)
    : mask_(ByteView(iv.data(), 16)) {
  // For kNone neither branch below runs and aead_ stays empty, which makes Overhead() zero and
  // leaves payloads in the clear.
  std::memcpy(iv_.data(), iv.data(), 16);
  if (security == Security::kAes128Gcm) {
    aead_ = GcmOrThrow(ByteView(key.data(), 16));
  } else if (security == Security::kChaCha20Poly1305) {
    // ChaCha20 needs 32 key bytes, so the 16 given are stretched to MD5(key) followed by
    // MD5(MD5(key)).
    auto a = crypto::Md5(ByteView(key.data(), 16));
    auto b = crypto::Md5(View(a));
    std::array<uint8_t, 32> k;
    std::memcpy(k.data(), a.data(), 16);
    std::memcpy(k.data() + 16, b.data(), 16);
    auto aead = crypto::Aead::New(crypto::AeadKind::kChaCha20Poly1305, View(k));
    if (!aead) transport::ThrowProtocolError("vmess: " + aead.error().Text());
    aead_ = std::move(*aead);
  }
}

void ChunkCipher::NextNonce(uint8_t* nonce) {
  // The 12-byte nonce is the big-endian chunk counter followed by IV bytes 2 to 11, so the first
  // chunk starts with 00 00 and the second with 00 01.
  PutBigEndian(nonce, count_++, 2);
  std::memcpy(nonce + 2, iv_.data() + 2, 10);
}

void ChunkCipher::Seal(std::span<const uint8_t> plain, std::vector<uint8_t>& out) {
  size_t sealed = plain.size() + Overhead();
  size_t at = out.size();
  // Growing `out` may move its storage, so `plain` must not point into it.
  out.resize(at + 2 + sealed);
  // The length counts the tag: an empty chunk announces 16 with an AEAD and 0 without. A full
  // chunk announces 16384, which fits the two bytes.
  uint16_t masked = static_cast<uint16_t>(sealed) ^ mask_.NextUint16BigEndian();
  PutBigEndian(out.data() + at, masked, 2);
  if (aead_) {
    uint8_t nonce[12];
    NextNonce(nonce);
    aead_->Seal(ByteView(nonce, 12), plain, {}, out.data() + at + 2);
  } else if (!plain.empty()) {
    std::memcpy(out.data() + at + 2, plain.data(), plain.size());
  }
}

size_t ChunkCipher::OpenLength(std::span<const uint8_t, 2> field) {
  uint16_t v = static_cast<uint16_t>((field[0] << 8) | field[1]);
  // Draws one mask value, so call it exactly once per chunk; an extra or skipped call garbles
  // every later length.
  return v ^ mask_.NextUint16BigEndian();
}

bool ChunkCipher::Open(std::span<uint8_t> sealed) {
  if (!aead_) return true;
  if (sealed.size() < Overhead()) return false;
  uint8_t nonce[12];
  // Uses up a counter value, so payloads must be opened once each and in the order they were
  // sealed.
  NextNonce(nonce);
  return aead_->Open(ByteView(nonce, 12), sealed, {}, sealed.data());
}

}  // namespace orlix::engine::protocols::vmess
