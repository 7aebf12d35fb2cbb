/*
 * Seals and opens TLS 1.3 records with keys derived from a traffic secret. New checks the secret
 * and has Key set up the cipher context, the IV and a zero sequence number. Seal and Open each
 * build a nonce from that IV and number and then advance the number, so records must be processed
 * in exactly the order they travel. Update replaces the secret and runs Key again, which restarts
 * the count.
 */
#include "engine/transport/tls13_record.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <utility>

namespace orlix::engine::transport::tls13 {

namespace {

struct Suite {
  uint16_t id;
  // OpenSSL hands out ciphers through functions; keeping the pointer lets the table be constexpr.
  const EVP_CIPHER* (*cipher)();
  size_t key_size;
  crypto::Tls13Hash hash;
};

constexpr Suite kSuites[] = {
    {0x1301, EVP_aes_128_gcm, 16, crypto::Tls13Hash::kSha256},
    {0x1302, EVP_aes_256_gcm, 32, crypto::Tls13Hash::kSha384},
    {0x1303, EVP_chacha20_poly1305, 32, crypto::Tls13Hash::kSha256},
};

}  // namespace

Result<RecordProtection> RecordProtection::New(uint16_t suite, crypto::ByteView traffic_secret, Direction direction) {
  const Suite* found = nullptr;
  for (const Suite& s : kSuites) {
    if (s.id == suite) found = &s;
  }
  if (found == nullptr) return Fail("tls: no record protection for cipher suite " + std::to_string(suite));
  // The secret is as long as the suite's hash: 32 bytes for SHA-256, 48 for SHA-384.
  if (traffic_secret.size() != crypto::Tls13HashSize(found->hash)) return Fail("tls: traffic secret of the wrong size");
  // From here `p` owns what is set up, so its destructor cleans up on the failure returns below.
  RecordProtection p;
  p.ctx_ = EVP_CIPHER_CTX_new();
  if (p.ctx_ == nullptr) return Fail("tls: cannot create a cipher context");
  p.cipher_ = found->cipher();
  p.hash_ = found->hash;
  p.key_size_ = found->key_size;
  p.direction_ = direction;
  p.secret_.assign(traffic_secret.begin(), traffic_secret.end());
  if (auto r = p.Key(); !r) return Fail(r.error());
  return p;
}

RecordProtection::~RecordProtection() {
  // A moved-from object holds a null context, which OpenSSL's free accepts.
  EVP_CIPHER_CTX_free(ctx_);
  OPENSSL_cleanse(secret_.data(), secret_.size());
}

RecordProtection::RecordProtection(RecordProtection&& other) noexcept { *this = std::move(other); }

RecordProtection& RecordProtection::operator=(RecordProtection&& other) noexcept {
  // Swapping gives our old context and secret to `other`, whose destructor frees the one and wipes
  // the other. After a move construction `other` has no context and must not seal or open.
  std::swap(ctx_, other.ctx_);
  cipher_ = other.cipher_;
  hash_ = other.hash_;
  key_size_ = other.key_size_;
  direction_ = other.direction_;
  std::swap(secret_, other.secret_);
  std::copy(std::begin(other.iv_), std::end(other.iv_), iv_);
  sequence_ = other.sequence_;
  return *this;
}

Result<void> RecordProtection::Key() {
  auto keys = crypto::Tls13DeriveRecordKeys(hash_, secret_, key_size_);
  if (!keys) return Fail(keys.error());
  std::copy(keys->iv.begin(), keys->iv.end(), iv_);
  int ok = EVP_CipherInit_ex(ctx_, cipher_, nullptr, keys->key.data(), nullptr, direction_ == Direction::kSeal);
  // Wiped before the result is checked, so a failure leaves no copy here either.
  OPENSSL_cleanse(keys->key.data(), keys->key.size());
  if (ok != 1) return Fail("tls: cannot set the record key");
  sequence_ = 0;
  return {};
}

Result<void> RecordProtection::Update() {
  // The next secret is derived before the old one is wiped: if this fails, the current key stays
  // usable.
  auto next = crypto::Tls13NextTrafficSecret(hash_, secret_);
  if (!next) return Fail(next.error());
  OPENSSL_cleanse(secret_.data(), secret_.size());
  secret_ = std::move(*next);
  return Key();
}

void RecordProtection::Nonce(uint8_t* nonce) const {
  std::copy(std::begin(iv_), std::end(iv_), nonce);
  // XORs the number, big-endian, into the last eight bytes. For sequence 258 (0x0102), nonce[11]
  // takes 2 and nonce[10] takes 1; the first four bytes stay the IV's.
  for (int i = 0; i < 8; ++i) nonce[11 - i] ^= static_cast<uint8_t>(sequence_ >> (8 * i));
}

void RecordProtection::Seal(ContentType type, crypto::ByteView content, uint8_t* out) {
  // For 100 content bytes the body is 100 + 1 + 16 = 117, and the whole record 122. The largest
  // content, 16384, gives 16401, sent as 0x40 0x11.
  size_t body = content.size() + 1 + kTagSize;
  out[0] = kApplicationData;
  out[1] = 3;
  out[2] = 3;
  out[3] = static_cast<uint8_t>(body >> 8);
  out[4] = static_cast<uint8_t>(body);
  uint8_t nonce[12];
  Nonce(nonce);
  ++sequence_;
  int n = 0;
  uint8_t* cipher = out + kHeaderSize;
  const uint8_t inner = type;
  // Null cipher and key keep those Key set; only the nonce changes.
  EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, nonce, 1);
  // A null output marks the header as authenticated but not encrypted, so its length bytes must be
  // final by now.
  EVP_EncryptUpdate(ctx_, nullptr, &n, out, kHeaderSize);
  EVP_EncryptUpdate(ctx_, cipher, &n, content.data(), static_cast<int>(content.size()));
  // The real content type travels encrypted behind the content; the header shows application data
  // for every record.
  EVP_EncryptUpdate(ctx_, cipher + content.size(), &n, &inner, 1);
  EVP_EncryptFinal_ex(ctx_, cipher + content.size() + 1, &n);
  EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, kTagSize, cipher + content.size() + 1);
}

std::expected<Opened, Fault> RecordProtection::Open(crypto::ByteView record, uint8_t* out) {
  // Too short to carry a tag cannot pass the check either.
  if (record.size() < kHeaderSize + 1 + kTagSize) return std::unexpected(Fault{kBadRecordMac, "tls: record too short"});
  size_t cipher_size = record.size() - kHeaderSize - kTagSize;
  const uint8_t* cipher = record.data() + kHeaderSize;
  uint8_t nonce[12];
  Nonce(nonce);
  ++sequence_;
  int n = 0;
  EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, nonce, 0);
  EVP_DecryptUpdate(ctx_, nullptr, &n, record.data(), kHeaderSize);
  // Writes plaintext before the tag is checked, so after a failure the bytes in `out` must not be
  // used.
  EVP_DecryptUpdate(ctx_, out, &n, cipher, static_cast<int>(cipher_size));
  // The tag is read before `out` could reach it: it sits after the body.
  EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, kTagSize, const_cast<uint8_t*>(cipher + cipher_size));
  if (EVP_DecryptFinal_ex(ctx_, out + cipher_size, &n) != 1) {
    return std::unexpected(Fault{kBadRecordMac, "tls: a record failed authentication"});
  }
  // Padding counts: a record may not carry more than the limit in any form.
  if (cipher_size > kMaxInner) return std::unexpected(Fault{kRecordOverflow, "tls: a record longer than allowed"});
  // The content type is the last byte that is not padding.
  size_t end = cipher_size;
  while (end > 0 && out[end - 1] == 0) --end;
  if (end == 0) return std::unexpected(Fault{kUnexpectedMessage, "tls: a record without a content type"});
  // With "hi", a type byte and three zeros, `end` drops from 6 to 3: the type is out[2], the size
  // 2. The type may be any non-zero byte, so callers must handle values outside the enum.
  return Opened{static_cast<ContentType>(out[end - 1]), end - 1};
}

}  // namespace orlix::engine::transport::tls13
