#pragma once
// TLS 1.3 record protection for one direction of a connection whose
// handshake OpenSSL has finished: the AEAD of the negotiated suite, the
// nonce from the write IV and the record's sequence number, the inner
// content type, and the switch to the next secret on a KeyUpdate.

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "common/crypto/bytes.h"
#include "common/crypto/tls13_keys.h"
#include "common/error.h"

namespace orlix::engine::transport::tls13 {

constexpr size_t kHeaderSize = 5;
constexpr size_t kTagSize = 16;
constexpr size_t kMaxContent = 16384;
// The inner plaintext: content, its type and any padding.
constexpr size_t kMaxInner = kMaxContent + 1;
constexpr size_t kMaxBody = kMaxContent + 256;
constexpr size_t kMaxRecord = kHeaderSize + kMaxBody;

enum ContentType : uint8_t { kAlert = 21, kHandshake = 22, kApplicationData = 23 };

enum AlertLevel : uint8_t { kWarning = 1, kFatal = 2 };
enum AlertDescription : uint8_t {
  kCloseNotify = 0,
  kUnexpectedMessage = 10,
  kBadRecordMac = 20,
  kRecordOverflow = 22,
  kIllegalParameter = 47,
  kDecodeError = 50,
  kInternalError = 80,
  kUserCanceled = 90,
};

// What is wrong with the peer's records, and the alert that tells it so.
struct Fault {
  AlertDescription alert;
  std::string text;
};

// The body length a record header announces.
inline size_t BodySize(const uint8_t* header) { return static_cast<size_t>(header[3]) << 8 | header[4]; }

// The size of the record that carries `content_size` bytes.
constexpr size_t SealedSize(size_t content_size) { return kHeaderSize + content_size + 1 + kTagSize; }

struct Opened {
  ContentType type;
  size_t size;  // content bytes at the start of the output
};

class RecordProtection {
 public:
  enum class Direction { kSeal, kOpen };

  // `suite`: the cipher suite's wire id (0x1301, 0x1302 or 0x1303).
  static Result<RecordProtection> New(uint16_t suite, crypto::ByteView traffic_secret, Direction direction);
  ~RecordProtection();
  RecordProtection(RecordProtection&& other) noexcept;
  RecordProtection& operator=(RecordProtection&& other) noexcept;

  // Writes the record carrying `content` (at most kMaxContent bytes) to
  // `out`, SealedSize(content.size()) bytes.
  void Seal(ContentType type, crypto::ByteView content, uint8_t* out);
  // Decrypts the complete record `record` (header and body) to `out`, which
  // has room for the body less its tag and may be where the body starts.
  std::expected<Opened, Fault> Open(crypto::ByteView record, uint8_t* out);
  // Moves on to the next traffic secret.
  Result<void> Update();
  // Records sealed or opened under the current key.
  uint64_t Sequence() const { return sequence_; }

 private:
  RecordProtection() = default;
  Result<void> Key();
  void Nonce(uint8_t* nonce) const;

  EVP_CIPHER_CTX* ctx_ = nullptr;
  const EVP_CIPHER* cipher_ = nullptr;
  crypto::Tls13Hash hash_ = crypto::Tls13Hash::kSha256;
  size_t key_size_ = 0;
  Direction direction_ = Direction::kSeal;
  crypto::Bytes secret_;
  uint8_t iv_[12] = {};
  uint64_t sequence_ = 0;
};

}  // namespace orlix::engine::transport::tls13
