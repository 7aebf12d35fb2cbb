#pragma once
// Message digests and HMAC on OpenSSL: SHA-256, SHA-1, MD5.

#include <array>
#include <memory>

#include "common/crypto/bytes.h"

namespace orlix::crypto {

enum class Digest { kSha256, kSha1, kMd5 };

size_t DigestSize(Digest d);

// Incremental hashing, for data that arrives in pieces (a download).
class Hasher {
 public:
  explicit Hasher(Digest d);
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  void Update(ByteView data);
  void Update(std::string_view data) { Update(AsBytes(data)); }
  // The digest; the hasher starts over afterwards.
  Bytes Final();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

Bytes Hash(Digest d, ByteView data);
inline Bytes Hash(Digest d, std::string_view data) { return Hash(d, AsBytes(data)); }
std::array<uint8_t, 32> Sha256(ByteView data);
inline std::array<uint8_t, 32> Sha256(std::string_view data) { return Sha256(AsBytes(data)); }
std::array<uint8_t, 16> Md5(ByteView data);
inline std::array<uint8_t, 16> Md5(std::string_view data) { return Md5(AsBytes(data)); }

Bytes Hmac(Digest d, ByteView key, ByteView data);

}  // namespace orlix::crypto
