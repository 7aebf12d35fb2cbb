#pragma once
// Shadowsocks AEAD: the password's master key, per-salt subkeys, the TCP
// chunk stream ([sealed length][sealed payload], counting nonces) and the
// one-packet UDP form (salt, sealed address and payload).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/crypto/bytes.h"
#include "common/crypto/cipher.h"
#include "common/error.h"

namespace orlix::engine::protocols::shadowsocks {

struct Method {
  crypto::AeadKind kind;
  size_t key_size;  // also the salt size
};
// "aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305" (also "chacha20-poly1305").
std::optional<Method> FindMethod(std::string_view name);

// The master key from the password (OpenSSL's EVP_BytesToKey with MD5).
crypto::Bytes MasterKey(std::string_view password, size_t key_size);
crypto::Bytes Subkey(const Method& m, crypto::ByteView master, crypto::ByteView salt);

class ChunkCipher {
 public:
  static constexpr size_t kMaxPayload = 0x3FFF;
  static constexpr size_t kTag = crypto::Aead::kTagSize;
  static constexpr size_t kLengthSize = 2 + kTag;

  static Result<ChunkCipher> New(const Method& m, crypto::ByteView master, crypto::ByteView salt);

  // Appends [sealed length][sealed payload] for plain (1..kMaxPayload bytes).
  void Seal(std::span<const uint8_t> plain, std::vector<uint8_t>& out);
  // The payload length from a sealed length field, nullopt on a bad tag or
  // a length above kMaxPayload.
  std::optional<size_t> OpenLength(std::span<const uint8_t> sealed);
  // Opens a sealed payload (length + kTag bytes) in place.
  bool OpenPayload(std::span<uint8_t> sealed);

 private:
  explicit ChunkCipher(crypto::Aead aead) : aead_(std::move(aead)) {}
  void Increment();
  crypto::Aead aead_;
  uint8_t nonce_[12] = {};
};

// One UDP packet: a fresh salt, then address + payload sealed with nonce 0.
Result<std::vector<uint8_t>> SealPacket(const Method& m, crypto::ByteView master, std::span<const uint8_t> plain);
// Opens a packet in place; returns the plain part (address + payload).
std::optional<std::span<uint8_t>> OpenPacket(const Method& m, crypto::ByteView master, std::span<uint8_t> packet);

}  // namespace orlix::engine::protocols::shadowsocks
