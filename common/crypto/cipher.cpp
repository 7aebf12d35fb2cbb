/*
 * Wraps OpenSSL cipher contexts behind move-only types. The factories check the sizes and load the
 * key once; later calls reuse the contexts. AesCtr carries its keystream position from call to
 * call, whereas Aead starts afresh with each message's nonce. Because calls change the context,
 * one object must not be used by two threads at once.
 */
#include "common/crypto/cipher.h"

#include <openssl/evp.h>

namespace orlix::crypto {

struct AesCtr::Impl {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~Impl() { EVP_CIPHER_CTX_free(ctx); }
};

Result<AesCtr> AesCtr::New(ByteView key, ByteView iv) {
  const EVP_CIPHER* c = key.size() == 16   ? EVP_aes_128_ctr()
                        : key.size() == 24 ? EVP_aes_192_ctr()
                        : key.size() == 32 ? EVP_aes_256_ctr()
                                           : nullptr;
  if (c == nullptr) return Fail("aes-ctr: key must be 16, 24 or 32 bytes");
  if (iv.size() != 16) return Fail("aes-ctr: iv must be 16 bytes");
  AesCtr a;
  a.impl_ = std::make_unique<Impl>();
  if (a.impl_->ctx == nullptr || EVP_EncryptInit_ex(a.impl_->ctx, c, nullptr, key.data(), iv.data()) != 1) {
    return Fail("aes-ctr: cipher setup failed");
  }
  return a;
}
// Defaulted here and not in the header, because unique_ptr needs the complete Impl to delete it.
AesCtr::~AesCtr() = default;
AesCtr::AesCtr(AesCtr&&) noexcept = default;
AesCtr& AesCtr::operator=(AesCtr&&) noexcept = default;

void AesCtr::Apply(ByteView in, uint8_t* out) {
  // EVP_EncryptUpdate takes an int length; large buffers go in slices.
  size_t done = 0;
  while (done < in.size()) {
    // 1 << 30 fits in an int; a 3 GiB buffer takes three rounds. Counter mode holds back no
    // partial block, so each round writes exactly n bytes.
    int n = static_cast<int>(std::min<size_t>(in.size() - done, 1 << 30));
    int outl = 0;
    EVP_EncryptUpdate(impl_->ctx, out + done, &outl, in.data() + done, n);
    done += static_cast<size_t>(n);
  }
}

struct Aead::Impl {
  AeadKind kind;
  // A context is set up for one direction, so sealing and opening each have their own.
  EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
  ~Impl() {
    EVP_CIPHER_CTX_free(enc);
    EVP_CIPHER_CTX_free(dec);
  }
};

size_t Aead::KeySize(AeadKind k) { return k == AeadKind::kAes128Gcm ? 16 : 32; }

Result<Aead> Aead::New(AeadKind kind, ByteView key) {
  if (key.size() != KeySize(kind)) return Fail("aead: wrong key size");
  const EVP_CIPHER* c = kind == AeadKind::kAes128Gcm   ? EVP_aes_128_gcm()
                        : kind == AeadKind::kAes256Gcm ? EVP_aes_256_gcm()
                                                       : EVP_chacha20_poly1305();
  Aead a;
  a.impl_ = std::make_unique<Impl>();
  a.impl_->kind = kind;
  // The key goes in now and the nonce stays null until Seal() or Open() supplies one per message.
  if (a.impl_->enc == nullptr || a.impl_->dec == nullptr ||
      EVP_EncryptInit_ex(a.impl_->enc, c, nullptr, key.data(), nullptr) != 1 ||
      EVP_DecryptInit_ex(a.impl_->dec, c, nullptr, key.data(), nullptr) != 1) {
    return Fail("aead: cipher setup failed");
  }
  return a;
}
Aead::~Aead() = default;
Aead::Aead(Aead&&) noexcept = default;
Aead& Aead::operator=(Aead&&) noexcept = default;

// The nonce must hold NonceSize() bytes and must not repeat under the same key.
void Aead::Seal(ByteView nonce, ByteView plain, ByteView aad, uint8_t* out) {
  EVP_CIPHER_CTX* c = impl_->enc;
  int n = 0;
  EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, nonce.data());
  // A null output marks the data as authenticated only; it has to go in before the text.
  if (!aad.empty()) EVP_EncryptUpdate(c, nullptr, &n, aad.data(), static_cast<int>(aad.size()));
  EVP_EncryptUpdate(c, out, &n, plain.data(), static_cast<int>(plain.size()));
  // The tag exists only after this call, which itself adds no bytes of output for these ciphers.
  EVP_EncryptFinal_ex(c, out + n, &n);
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, kTagSize, out + plain.size());
}

bool Aead::Open(ByteView nonce, ByteView sealed, ByteView aad, uint8_t* out) {
  // Keeps the subtraction below from wrapping round on input shorter than a tag.
  if (sealed.size() < kTagSize) return false;
  EVP_CIPHER_CTX* c = impl_->dec;
  size_t len = sealed.size() - kTagSize;
  uint8_t tag[kTagSize];
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(len), sealed.end(), tag);
  int n = 0;
  EVP_DecryptInit_ex(c, nullptr, nullptr, nullptr, nonce.data());
  if (!aad.empty()) EVP_DecryptUpdate(c, nullptr, &n, aad.data(), static_cast<int>(aad.size()));
  EVP_DecryptUpdate(c, out, &n, sealed.data(), static_cast<int>(len));
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, kTagSize, tag);
  // The tag is compared here, after the text has been written to `out`; the caller must discard
  // that text when the result is false.
  return EVP_DecryptFinal_ex(c, out + n, &n) == 1;
}

}  // namespace orlix::crypto
