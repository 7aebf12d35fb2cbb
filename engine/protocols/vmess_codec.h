#pragma once
// VMess with the AEAD request header (alterId 0): the key schedule, the
// sealed request header, the sealed response header and the chunk ciphers
// of the body in both directions, with masked chunk lengths.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "common/crypto/bytes.h"
#include "common/crypto/cipher.h"
#include "common/crypto/proxy_primitives.h"
#include "engine/core/address.h"
#include "engine/protocols/uuid.h"

namespace orlix::engine::protocols::vmess {

enum class Security : uint8_t { kAes128Gcm = 3, kChaCha20Poly1305 = 4, kNone = 5 };
// kMux carries no destination: the frames inside name their own.
enum class Command : uint8_t { kTcp = 1, kUdp = 2, kMux = 3 };

// The nested-HMAC key derivation: HMAC-SHA256 keyed "VMess AEAD KDF", each
// path element keying an HMAC over the previous construction.
std::array<uint8_t, 32> Kdf(crypto::ByteView key, std::initializer_list<crypto::ByteView> path);
std::array<uint8_t, 16> CmdKey(const Uuid& id);

// What one connection's two directions are keyed with.
struct SessionKeys {
  std::array<uint8_t, 16> request_key{}, request_iv{};
  std::array<uint8_t, 16> response_key{}, response_iv{};
  uint8_t response_auth = 0;
};

// Draws fresh keys from the random source.
SessionKeys NewSessionKeys();

// The request as sent: authentication id, sealed length, nonce, sealed
// header. `unix_seconds` is the current time, checked by the server.
std::vector<uint8_t> SealRequestHeader(const Uuid& id, const SessionKeys& keys, Security security,
                                       Command command, const Address& address, uint16_t port,
                                       int64_t unix_seconds);

inline constexpr size_t kResponseLengthSize = 18;
// The length of the sealed response header that follows, or nullopt when
// the 18 bytes do not authenticate (wrong user, not a VMess server).
std::optional<size_t> OpenResponseLength(const SessionKeys& keys, std::span<const uint8_t> sealed);
// Checks the sealed response header (length from OpenResponseLength + 16).
bool OpenResponseHeader(const SessionKeys& keys, std::span<uint8_t> sealed);

// One direction of the body: [masked 2-byte length][payload + tag].
class ChunkCipher {
 public:
  // The largest payload one chunk carries.
  static constexpr size_t kMaxPayload = 16384 - 16;

  ChunkCipher(Security security, std::span<const uint8_t, 16> key, std::span<const uint8_t, 16> iv);
  size_t Overhead() const { return aead_ ? crypto::Aead::kTagSize : 0; }

  // Appends one chunk holding `plain` (at most kMaxPayload bytes; empty
  // marks the end of the stream).
  void Seal(std::span<const uint8_t> plain, std::vector<uint8_t>& out);
  // The size of the sealed payload that follows a length field.
  size_t OpenLength(std::span<const uint8_t, 2> field);
  // Opens one sealed payload in place; the plain bytes are the first
  // sealed.size() - Overhead(). False when the tag does not match.
  bool Open(std::span<uint8_t> sealed);

 private:
  void NextNonce(uint8_t* nonce);
  std::optional<crypto::Aead> aead_;
  std::array<uint8_t, 16> iv_;
  uint16_t count_ = 0;
  crypto::Shake128 mask_;
};

}  // namespace orlix::engine::protocols::vmess
