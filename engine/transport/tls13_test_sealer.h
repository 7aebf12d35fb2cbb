#pragma once
// TLS 1.3 records sealed the way a server seals them, for the record layer's
// tests and its fuzz target, with what a well-behaved server never sends:
// any content type, padding, inner plaintexts beyond the limit, several
// handshake messages or none in one record. Built on the AEAD of common/
// crypto, apart from the record layer it checks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/crypto/bytes.h"
#include "common/crypto/cipher.h"
#include "common/crypto/tls13_keys.h"

namespace orlix::engine::transport::tls13_testing {

using Bytes = std::vector<uint8_t>;

class Sealer {
 public:
  // `suite`: 0x1301, 0x1302 or 0x1303; `secret`: the sending side's
  // application traffic secret. Throws std::runtime_error on faults.
  Sealer(uint16_t suite, crypto::ByteView secret);

  // One record: the inner plaintext is `content`, then `type`, then
  // `padding` zero bytes.
  Bytes Record(uint8_t type, crypto::ByteView content, size_t padding = 0);
  // Moves on to the next traffic secret, as after a KeyUpdate.
  void Update();

 private:
  void Key();

  crypto::AeadKind kind_;
  crypto::Tls13Hash hash_;
  crypto::Bytes secret_;
  std::optional<crypto::Aead> aead_;
  crypto::Bytes iv_;
  uint64_t sequence_ = 0;
};

// Handshake messages after the handshake.
Bytes KeyUpdate(bool requested);
Bytes NewSessionTicket(size_t ticket_size);
// A handshake message of `type` with a body of `size` bytes.
Bytes HandshakeMessage(uint8_t type, size_t size);

// An alert's two bytes.
inline Bytes Alert(uint8_t level, uint8_t description) { return {level, description}; }

}  // namespace orlix::engine::transport::tls13_testing
