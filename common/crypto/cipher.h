#pragma once
// Symmetric ciphers on OpenSSL: AES in counter mode (a keystream kept across
// calls) and the AEAD constructions (AES-GCM, ChaCha20-Poly1305). Contexts
// are set up once and reused, since they sit on relay paths.

#include <memory>

#include "common/crypto/bytes.h"
#include "common/error.h"

namespace orlix::crypto {

class AesCtr {
 public:
  // key of 16, 24 or 32 bytes; iv of 16 bytes (the initial counter block).
  static Result<AesCtr> New(ByteView key, ByteView iv);
  ~AesCtr();
  AesCtr(AesCtr&&) noexcept;
  AesCtr& operator=(AesCtr&&) noexcept;
  // XORs the keystream into `out` (may equal `in`); the stream continues
  // where the previous call stopped.
  void Apply(ByteView in, uint8_t* out);
  void ApplyInPlace(std::span<uint8_t> data) { Apply(data, data.data()); }

 private:
  AesCtr() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

enum class AeadKind { kAes128Gcm, kAes256Gcm, kChaCha20Poly1305 };

class Aead {
 public:
  static constexpr size_t kTagSize = 16;
  static size_t KeySize(AeadKind k);
  static constexpr size_t NonceSize() { return 12; }

  static Result<Aead> New(AeadKind kind, ByteView key);
  ~Aead();
  Aead(Aead&&) noexcept;
  Aead& operator=(Aead&&) noexcept;

  // Encrypts `plain` into `out` (plain.size() + kTagSize bytes; may overlap
  // `plain` exactly) and appends the tag.
  void Seal(ByteView nonce, ByteView plain, ByteView aad, uint8_t* out);
  // Decrypts `sealed` (ciphertext + tag) into `out` (sealed.size() - kTagSize
  // bytes; may overlap exactly). False when the tag does not match.
  bool Open(ByteView nonce, ByteView sealed, ByteView aad, uint8_t* out);

 private:
  Aead() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orlix::crypto
