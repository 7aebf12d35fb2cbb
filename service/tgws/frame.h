#pragma once
// WebSocket framing as a client speaks it: masked frames out, and an
// incremental reader that turns the server's bytes into whole messages and
// the control frames a client must answer.

#include <array>
#include <cstdint>
#include <span>

#include "common/crypto/bytes.h"
#include "common/error.h"

namespace orlix::tgws {

using crypto::Bytes;
using crypto::ByteView;

inline constexpr uint8_t kOpContinuation = 0, kOpText = 1, kOpBinary = 2, kOpClose = 8, kOpPing = 9, kOpPong = 10;
inline constexpr uint64_t kMaxFrame = 0x1000000;
inline constexpr size_t kMaxMessage = 0x1000000;

// One final, masked frame: header, the mask, the masked payload.
Bytes EncodeFrame(uint8_t opcode, ByteView payload, const std::array<uint8_t, 4>& mask);

// XORs `data` with the mask, `offset` being the position of data[0] in the payload.
void ApplyMask(std::span<uint8_t> data, const std::array<uint8_t, 4>& mask, size_t offset = 0);

class MessageReader {
 public:
  struct Event {
    enum Kind { kNeedMore, kMessage, kPing, kClose } kind;
    Bytes payload;  // the message, or the ping's payload
  };

  // Room for at least `min` more bytes; the caller fills some and commits them.
  std::span<uint8_t> Space(size_t min);
  void Commit(size_t n);
  void Feed(ByteView data);

  // The next event from the bytes received so far. Errors ("ws frame too
  // large", "ws message too large") are final.
  Result<Event> Next();

 private:
  Bytes buf_;
  size_t start_ = 0;  // first unread byte
  size_t end_ = 0;    // one past the last received byte
  Bytes message_;
};

}  // namespace orlix::tgws
