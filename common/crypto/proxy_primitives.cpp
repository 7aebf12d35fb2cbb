/*
 * Wraps OpenSSL for SHA-224, one AES-128 block and HKDF with SHA-1, and implements SHAKE128 itself
 * on a 25-lane Keccak state. The Shake128 constructor absorbs the whole seed and pads it, after
 * which Squeeze can be called any number of times. Each call continues where the last one stopped,
 * because state_ and offset_ carry the position in the stream.
 */
#include "common/crypto/proxy_primitives.h"

#include <cstring>

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/sha.h>

namespace orlix::crypto {

std::array<uint8_t, 28> Sha224(ByteView data) {
  std::array<uint8_t, 28> out{};
  SHA224(data.data(), data.size(), out.data());
  return out;
}

Result<std::array<uint8_t, 16>> Aes128EncryptBlock(ByteView key, ByteView block) {
  if (key.size() != 16 || block.size() != 16) return Fail("aes block: key and block must be 16 bytes");
  std::array<uint8_t, 16> out{};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return Fail("aes block: cipher setup failed");
  int n = 0;
  // ECB on a single block is the bare AES permutation. Padding is switched off because OpenSSL
  // would otherwise hold the block back and expect a final call, and n would not be 16.
  bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_EncryptUpdate(ctx, out.data(), &n, block.data(), 16) == 1 && n == 16;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return Fail("aes block: encryption failed");
  return out;
}

Result<Bytes> HkdfSha1(ByteView secret, ByteView salt, ByteView info, size_t length) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  if (ctx == nullptr) return Fail("hkdf: setup failed");
  Bytes out(length);
  // derive takes the buffer size in outlen and writes back the size produced, so the two are
  // compared at the end.
  size_t outlen = length;
  bool ok = EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha1()) == 1 &&
            EVP_PKEY_CTX_set1_hkdf_salt(ctx, salt.data(), static_cast<int>(salt.size())) == 1 &&
            EVP_PKEY_CTX_set1_hkdf_key(ctx, secret.data(), static_cast<int>(secret.size())) == 1 &&
            EVP_PKEY_CTX_add1_hkdf_info(ctx, info.data(), static_cast<int>(info.size())) == 1 &&
            EVP_PKEY_derive(ctx, out.data(), &outlen) == 1 && outlen == length;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return Fail("hkdf: derivation failed");
  return out;
}

namespace {

constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};
// Indexed by x + 5 * y, like the lanes of the state.
constexpr int kRotations[25] = {0, 1, 62, 28, 27, 36, 44, 6, 55, 20, 3, 10, 43, 25, 39, 41, 45, 15, 21, 8, 18, 2, 61, 56, 14};

// A rotation by 0 is handled apart, since shifting a 64-bit value by 64 is undefined.
uint64_t Rotl(uint64_t v, int n) { return n == 0 ? v : (v << n) | (v >> (64 - n)); }

// The state is kept as little-endian lanes, so byte i of the sponge is byte
// i % 8 of lane i / 8.
uint8_t StateByte(const std::array<uint64_t, 25>& s, size_t i) { return static_cast<uint8_t>(s[i / 8] >> (8 * (i % 8))); }

}  // namespace

// XORs each full 168-byte block into the state and permutes, then XORs in the remaining 0 to 167
// bytes with the padding. A seed of exactly 168 bytes leaves a rest of 0, so its last block is
// padding alone.
Shake128::Shake128(ByteView seed) {
  size_t i = 0;
  for (; seed.size() - i >= kRate; i += kRate) {
    for (size_t j = 0; j < kRate; ++j) state_[j / 8] ^= uint64_t(seed[i + j]) << (8 * (j % 8));
    Permute();
  }
  size_t rest = seed.size() - i;
  for (size_t j = 0; j < rest; ++j) state_[j / 8] ^= uint64_t(seed[i + j]) << (8 * (j % 8));
  // The padding starts right after the seed and ends in the block's last byte. With a rest of 167
  // both land in byte 7 of lane 20, which is why they are XORed in and not assigned.
  state_[rest / 8] ^= uint64_t(0x1F) << (8 * (rest % 8));
  state_[(kRate - 1) / 8] ^= uint64_t(0x80) << (8 * ((kRate - 1) % 8));
  // The first Squeeze permutes before handing out bytes.
}

void Shake128::Squeeze(uint8_t* out, size_t n) {
  while (n > 0) {
    // offset_ starts at kRate, so the first call runs the permutation still owed to the padded
    // block.
    if (offset_ == kRate) {
      Permute();
      offset_ = 0;
    }
    size_t take = std::min(n, kRate - offset_);
    for (size_t j = 0; j < take; ++j) out[j] = StateByte(state_, offset_ + j);
    offset_ += take;
    out += take;
    n -= take;
  }
}

uint16_t Shake128::NextUint16BigEndian() {
  uint8_t b[2];
  Squeeze(b, 2);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

// The 24 rounds of Keccak-f[1600]: column parities are mixed into the lanes, the lanes are rotated
// and moved into b, each row is combined non-linearly back into a, and the round constant goes
// into lane 0.
void Shake128::Permute() {
  auto& a = state_;
  for (uint64_t rc : kRoundConstants) {
    uint64_t c[5], d[5], b[25];
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    for (int x = 0; x < 5; ++x) d[x] = c[(x + 4) % 5] ^ Rotl(c[(x + 1) % 5], 1);
    for (int i = 0; i < 25; ++i) a[i] ^= d[i % 5];
    for (int x = 0; x < 5; ++x)
      for (int y = 0; y < 5; ++y) b[y + 5 * ((2 * x + 3 * y) % 5)] = Rotl(a[x + 5 * y], kRotations[x + 5 * y]);
    for (int x = 0; x < 5; ++x)
      for (int y = 0; y < 5; ++y) a[x + 5 * y] = b[x + 5 * y] ^ (~b[(x + 1) % 5 + 5 * y] & b[(x + 2) % 5 + 5 * y]);
    a[0] ^= rc;
  }
}

}  // namespace orlix::crypto
