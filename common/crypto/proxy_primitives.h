#pragma once
// Primitives that only the proxy protocols need: SHA-224 (password digests),
// single-block AES (authentication identifiers), HKDF-SHA1 (per-session
// subkeys) and a SHAKE128 reader that can be squeezed without end (length
// masks), which OpenSSL 3.0's one-shot XOF cannot do.

#include <array>
#include <cstdint>

#include "common/crypto/bytes.h"
#include "common/error.h"

namespace orlix::crypto {

std::array<uint8_t, 28> Sha224(ByteView data);
// Encrypts one 16-byte block with AES-128 (no chaining, no padding).
Result<std::array<uint8_t, 16>> Aes128EncryptBlock(ByteView key, ByteView block);
Result<Bytes> HkdfSha1(ByteView secret, ByteView salt, ByteView info, size_t length);

class Shake128 {
 public:
  explicit Shake128(ByteView seed);
  void Squeeze(uint8_t* out, size_t n);
  uint16_t NextUint16BigEndian();

 private:
  void Permute();
  static constexpr size_t kRate = 168;
  std::array<uint64_t, 25> state_{};
  size_t offset_ = kRate;  // bytes of the current block already handed out
};

}  // namespace orlix::crypto
