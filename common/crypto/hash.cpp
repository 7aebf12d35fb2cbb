/*
 * Computes digests and HMACs through OpenSSL. The one-shot functions do everything in one call,
 * while Hasher keeps an OpenSSL context between Update calls and returns the digest from Final. A
 * moved-from Hasher has no context, so it must not be updated or finalised until another is
 * assigned to it.
 */
#include "common/crypto/hash.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace orlix::crypto {
namespace {

const EVP_MD* Md(Digest d) {
  switch (d) {
    case Digest::kSha256: return EVP_sha256();
    case Digest::kSha1: return EVP_sha1();
    case Digest::kMd5: return EVP_md5();
  }
  return EVP_sha256();
}

}  // namespace

size_t DigestSize(Digest d) { return static_cast<size_t>(EVP_MD_get_size(Md(d))); }

struct Hasher::Impl {
  Digest digest;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Hasher::Hasher(Digest d) : impl_(std::make_unique<Impl>()) {
  impl_->digest = d;
  // impl_ already owns the context here, so throwing from the constructor still frees it.
  if (impl_->ctx == nullptr || EVP_DigestInit_ex(impl_->ctx, Md(d), nullptr) != 1) throw std::bad_alloc();
}
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::Update(ByteView data) { EVP_DigestUpdate(impl_->ctx, data.data(), data.size()); }

Bytes Hasher::Final() {
  // Room for the largest digest OpenSSL has; the resize below cuts it to the length written, for
  // example 32 bytes for SHA-256.
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned n = 0;
  EVP_DigestFinal_ex(impl_->ctx, out.data(), &n);
  out.resize(n);
  // A finalised context takes no more data until it is initialised again.
  EVP_DigestInit_ex(impl_->ctx, Md(impl_->digest), nullptr);
  return out;
}

Bytes Hash(Digest d, ByteView data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, Md(d), nullptr);
  out.resize(n);
  return out;
}

std::array<uint8_t, 32> Sha256(ByteView data) {
  std::array<uint8_t, 32> out{};
  // No length is asked for, because the array already has exactly the digest's size.
  EVP_Digest(data.data(), data.size(), out.data(), nullptr, EVP_sha256(), nullptr);
  return out;
}

std::array<uint8_t, 16> Md5(ByteView data) {
  std::array<uint8_t, 16> out{};
  EVP_Digest(data.data(), data.size(), out.data(), nullptr, EVP_md5(), nullptr);
  return out;
}

Bytes Hmac(Digest d, ByteView key, ByteView data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned n = 0;
  HMAC(Md(d), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &n);
  out.resize(n);
  return out;
}

}  // namespace orlix::crypto
