/*
 * Turns chosen plaintext into TLS 1.3 wire records and builds handshake messages to put in them. A
 * sealer holds one direction's secret, from which key and IV are derived, and each record uses up
 * one sequence number, so records must be sent in the order they were sealed. Update belongs after
 * the record carrying the KeyUpdate, which still goes under the old key.
 */
#include "engine/transport/tls13_test_sealer.h"

#include <stdexcept>

namespace orlix::engine::transport::tls13_testing {

namespace {

template <class T>
T Must(Result<T> r) {
  if (!r) throw std::runtime_error(r.error().Text());
  return std::move(*r);
}

}  // namespace

Sealer::Sealer(uint16_t suite, crypto::ByteView secret) : secret_(secret.begin(), secret.end()) {
  switch (suite) {
    case 0x1301: kind_ = crypto::AeadKind::kAes128Gcm, hash_ = crypto::Tls13Hash::kSha256; break;
    case 0x1302: kind_ = crypto::AeadKind::kAes256Gcm, hash_ = crypto::Tls13Hash::kSha384; break;
    case 0x1303: kind_ = crypto::AeadKind::kChaCha20Poly1305, hash_ = crypto::Tls13Hash::kSha256; break;
    default: throw std::runtime_error("sealer: unknown suite");
  }
  Key();
}

void Sealer::Key() {
  crypto::Tls13RecordKeys keys = Must(crypto::Tls13DeriveRecordKeys(hash_, secret_, crypto::Aead::KeySize(kind_)));
  aead_.emplace(Must(crypto::Aead::New(kind_, keys.key)));
  iv_ = keys.iv;
  // Numbering restarts with each key, as the receiver's does; otherwise the nonces would differ
  // and authentication fail.
  sequence_ = 0;
}

void Sealer::Update() {
  secret_ = Must(crypto::Tls13NextTrafficSecret(hash_, secret_));
  Key();
}

Bytes Sealer::Record(uint8_t type, crypto::ByteView content, size_t padding) {
  Bytes inner(content.begin(), content.end());
  inner.push_back(type);
  inner.resize(inner.size() + padding, 0);
  // The header is authenticated too, so its length must already count type, padding and tag: 100
  // content bytes unpadded give 117.
  size_t body = inner.size() + crypto::Aead::kTagSize;
  Bytes record = {23, 3, 3, static_cast<uint8_t>(body >> 8), static_cast<uint8_t>(body)};
  crypto::Bytes nonce = iv_;
  // The sequence number goes in big-endian at the IV's end: number 258 flips nonce[10] by 1 and
  // nonce[11] by 2.
  for (int i = 0; i < 8; ++i) nonce[11 - i] ^= static_cast<uint8_t>(sequence_ >> (8 * i));
  ++sequence_;
  record.resize(5 + body);
  aead_->Seal(nonce, inner, crypto::ByteView(record.data(), 5), record.data() + 5);
  return record;
}

Bytes HandshakeMessage(uint8_t type, size_t size) {
  Bytes m = {type, static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
  m.resize(4 + size, 0x42);
  return m;
}

Bytes KeyUpdate(bool requested) { return {24, 0, 0, 1, static_cast<uint8_t>(requested ? 1 : 0)}; }

Bytes NewSessionTicket(size_t ticket_size) {
  // lifetime, age_add, an empty nonce, the ticket, no extensions
  size_t body = 4 + 4 + 1 + 2 + ticket_size + 2;
  Bytes m = HandshakeMessage(4, body);
  // Overwrites the 0x42 filler, which would otherwise be read as a nonce length of 66.
  m[4 + 8] = 0;
  m[4 + 9] = static_cast<uint8_t>(ticket_size >> 8);
  m[4 + 10] = static_cast<uint8_t>(ticket_size);
  m[m.size() - 2] = 0;
  m[m.size() - 1] = 0;
  return m;
}

}  // namespace orlix::engine::transport::tls13_testing
