/*
 * Derives TLS 1.3 record keys and follow-on traffic secrets from a traffic secret. Both
 * derivations go through HkdfExpandLabel, which packs the length and label into the info input and
 * runs OpenSSL's HKDF in expand-only mode. The secret is therefore used directly as the
 * pseudorandom key, with no extract step.
 */
#include "common/crypto/tls13_keys.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>

namespace orlix::crypto {

size_t Tls13HashSize(Tls13Hash h) { return h == Tls13Hash::kSha256 ? 32 : 48; }

Result<Bytes> HkdfExpandLabel(Tls13Hash h, ByteView secret, std::string_view label, size_t length) {
  constexpr std::string_view kPrefix = "tls13 ";
  // The length is sent in two bytes and the label's size in one, so larger values could not be
  // encoded.
  if (length > 0xffff || kPrefix.size() + label.size() > 255) return Fail("hkdf-expand-label: label or length too long");
  Bytes info;
  // Big-endian length, label size, label, context size. For the label "iv" and 12 bytes this gives
  // 00 0c, 08, "tls13 iv", 00.
  info.push_back(static_cast<uint8_t>(length >> 8));
  info.push_back(static_cast<uint8_t>(length));
  info.push_back(static_cast<uint8_t>(kPrefix.size() + label.size()));
  info.insert(info.end(), kPrefix.begin(), kPrefix.end());
  info.insert(info.end(), label.begin(), label.end());
  info.push_back(0);  // empty context

  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  if (ctx == nullptr) return Fail("hkdf-expand-label: setup failed");
  Bytes out(length);
  size_t outlen = length;
  bool ok = EVP_PKEY_derive_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_hkdf_mode(ctx, EVP_PKEY_HKDEF_MODE_EXPAND_ONLY) == 1 &&
            EVP_PKEY_CTX_set_hkdf_md(ctx, h == Tls13Hash::kSha256 ? EVP_sha256() : EVP_sha384()) == 1 &&
            EVP_PKEY_CTX_set1_hkdf_key(ctx, secret.data(), static_cast<int>(secret.size())) == 1 &&
            EVP_PKEY_CTX_add1_hkdf_info(ctx, info.data(), static_cast<int>(info.size())) == 1 &&
            EVP_PKEY_derive(ctx, out.data(), &outlen) == 1 && outlen == length;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return Fail("hkdf-expand-label: derivation failed");
  return out;
}

Result<Tls13RecordKeys> Tls13DeriveRecordKeys(Tls13Hash h, ByteView traffic_secret, size_t key_size) {
  auto key = HkdfExpandLabel(h, traffic_secret, "key", key_size);
  if (!key) return Fail(key.error());
  auto iv = HkdfExpandLabel(h, traffic_secret, "iv", 12);
  if (!iv) return Fail(iv.error());
  return Tls13RecordKeys{std::move(*key), std::move(*iv)};
}

Result<Bytes> Tls13NextTrafficSecret(Tls13Hash h, ByteView traffic_secret) {
  // The next secret has the hash's size, so it can serve as the input of the following update.
  return HkdfExpandLabel(h, traffic_secret, "traffic upd", Tls13HashSize(h));
}

}  // namespace orlix::crypto
