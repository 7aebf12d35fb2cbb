#pragma once
// The key schedule pieces a TLS 1.3 record layer needs once the handshake
// has produced the traffic secrets: HKDF-Expand-Label, the record key and
// nonce base of a secret, and the next secret after a KeyUpdate.

#include <string_view>

#include "common/crypto/bytes.h"
#include "common/error.h"

namespace orlix::crypto {

// The suite's hash: SHA-256 for AES-128-GCM and ChaCha20-Poly1305, SHA-384
// for AES-256-GCM.
enum class Tls13Hash { kSha256, kSha384 };

size_t Tls13HashSize(Tls13Hash h);

// HKDF-Expand-Label(secret, label, "", length); `label` without "tls13 ".
Result<Bytes> HkdfExpandLabel(Tls13Hash h, ByteView secret, std::string_view label, size_t length);

struct Tls13RecordKeys {
  Bytes key;
  Bytes iv;  // 12 bytes, XORed with the record's sequence number
};
Result<Tls13RecordKeys> Tls13DeriveRecordKeys(Tls13Hash h, ByteView traffic_secret, size_t key_size);

// application_traffic_secret_N+1 from _N.
Result<Bytes> Tls13NextTrafficSecret(Tls13Hash h, ByteView traffic_secret);

}  // namespace orlix::crypto
