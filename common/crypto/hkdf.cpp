/*
 * Runs the extract half of HKDF on OpenSSL's key derivation context and reports a failed step as
 * an error instead of a partial key.
 */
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

}  // namespace

Result<Bytes> HkdfExtract(Digest d, ByteView salt, ByteView ikm) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  if (ctx == nullptr) return Fail("hkdf-extract: setup failed");
  size_t length = DigestSize(d);
  Bytes out(length);
  // The mode, hash, salt and key must be set after derive_init and before derive. The chain stops
  // at the first failure, and the context is freed below on either outcome.
  bool ok = EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_CTX_set_hkdf_mode(ctx, EVP_PKEY_HKDEF_MODE_EXTRACT_ONLY) == 1 &&
            EVP_PKEY_CTX_set_hkdf_md(ctx, md(d)) == 1 &&
            EVP_PKEY_CTX_set1_hkdf_salt(ctx, salt.data(), static_cast<int>(salt.size())) == 1 &&
            EVP_PKEY_CTX_set1_hkdf_key(ctx, ikm.data(), static_cast<int>(ikm.size())) == 1 &&
            EVP_PKEY_derive(ctx, out.data(), &length) == 1 && length == out.size();
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return Fail("hkdf-extract: derivation failed");
  return out;
}

}  // namespace orlix::crypto
