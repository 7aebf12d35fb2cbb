#include "common/crypto/hkdf.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>

namespace orlix::crypto {
namespace {

const EVP_MD* md(Digest d) {
  switch (d) {
    case Digest::kSha256: return EVP_sha256();
    case Digest::kSha1: return EVP_sha1();
    case Digest::kMd5: return EVP_md5();
  }
  return EVP_sha256();
}

Result<Bytes> derive(int mode, Digest d, ByteView salt, ByteView key, ByteView info, size_t length) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  if (ctx == nullptr) return Fail("hkdf: setup failed");
  Bytes out(length);
  size_t outlen = length;
  bool ok = EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_CTX_set_hkdf_mode(ctx, mode) == 1 &&
            EVP_PKEY_CTX_set_hkdf_md(ctx, md(d)) == 1 &&
            EVP_PKEY_CTX_set1_hkdf_key(ctx, key.data(), static_cast<int>(key.size())) == 1 &&
            (mode != EVP_PKEY_HKDEF_MODE_EXTRACT_ONLY ||
             EVP_PKEY_CTX_set1_hkdf_salt(ctx, salt.data(), static_cast<int>(salt.size())) == 1) &&
            (mode != EVP_PKEY_HKDEF_MODE_EXPAND_ONLY ||
             EVP_PKEY_CTX_add1_hkdf_info(ctx, info.data(), static_cast<int>(info.size())) == 1) &&
            EVP_PKEY_derive(ctx, out.data(), &outlen) == 1 && outlen == length;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return Fail("hkdf: derivation failed");
  return out;
}

}  // namespace

Result<Bytes> HkdfExtract(Digest d, ByteView salt, ByteView ikm) {
  return derive(EVP_PKEY_HKDEF_MODE_EXTRACT_ONLY, d, salt, ikm, {}, DigestSize(d));
}

Result<Bytes> HkdfExpand(Digest d, ByteView prk, ByteView info, size_t length) {
  if (length == 0 || length > 255 * DigestSize(d)) return Fail("hkdf: output length out of range");
  return derive(EVP_PKEY_HKDEF_MODE_EXPAND_ONLY, d, {}, prk, info, length);
}

}  // namespace orlix::crypto
