#pragma once
// WebSocket framing as a client speaks it: masked frames out, and an
// incremental reader that turns the server's bytes into whole messages and
// the control frames a client must answer.

#include <array>
#include <cstdint>
#include <span>

#include "common/crypto/bytes.h"
#include "common/error.h"
#include "service/tgws/byte_queue.h"

namespace orlix::tgws {

using crypto::Bytes;
using crypto::ByteView;
using Mask = std::array<uint8_t, 4>;

inline constexpr uint8_t kOpContinuation = 0, kOpText = 1, kOpBinary = 2, kOpClose = 8, kOpPing = 9, kOpPong = 10;
inline constexpr uint64_t kMaxFrame = 0x1000000;
inline constexpr size_t kMaxMessage = 0x1000000;
inline constexpr size_t kMaxFrameHeader = 14;  // with the mask

// XORs `data` with the mask, `offset` being the position of data[0] in the payload.
void ApplyMask(std::span<uint8_t> data, const Mask& mask, size_t offset = 0);

// Writes the header of a final, masked frame (the mask included) to `out`;
// returns its length.
size_t FrameHeader(uint8_t* out, uint8_t opcode, uint64_t length, const Mask& mask);

// One final, masked frame: header, the mask, the masked payload.
Bytes EncodeFrame(uint8_t opcode, ByteView payload, const Mask& mask);

// Appends one final masked frame of `length` payload bytes to `out`: `fill`
// writes the plain payload into the span it is given, which is then masked
// where it lies, so the payload is written once.
template <class Fill>
void AppendFrame(ByteQueue& out, uint8_t opcode, size_t length, const Mask& mask, Fill fill) {
  auto room = out.Space(kMaxFrameHeader + length);
  const size_t h = FrameHeader(room.data(), opcode, length, mask);
  auto payload = room.subspan(h, length);
  fill(payload);
  ApplyMask(payload, mask);
  out.Commit(h + length);
}

// Frame masks from the system's random source, drawn many at a time.
class MaskSource {
 public:
  Result<Mask> Next();

 private:
  std::array<uint8_t, 256> pool_{};
  size_t used_ = 256;
};

class MessageReader {
 public:
  struct Event {
    enum Kind { kNeedMore, kMessage, kPing, kClose } kind;
    // The message, or the ping's payload; valid until the reader is used again.
    std::span<uint8_t> payload;
  };

  // Room for at least `min` more bytes; the caller fills some and commits them.
  std::span<uint8_t> Space(size_t min) { return buf_.Space(min); }
  void Commit(size_t n) { buf_.Commit(n); }
  void Feed(ByteView data) { buf_.Append(data); }

  // The next event from the bytes received so far. Errors ("ws frame too
  // large", "ws message too large") are final.
  Result<Event> Next();

 private:
  ByteQueue buf_;
  Bytes message_;  // fragments so far
  Bytes whole_;    // the last message that came in fragments
};

}  // namespace orlix::tgws
