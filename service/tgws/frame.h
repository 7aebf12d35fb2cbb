#pragma once
// WebSocket framing as the proxy speaks it. The frame layout and masking are
// the engine's (engine/transport/websocket_frame.h); the reader is the
// proxy's own, because the engine's WebSocket stream hands payload bytes on
// as one stream, while the proxy needs whole messages under a size cap,
// unmasked in place in the batch it read ahead, and frames appended to its
// send ring with the payload written once.

#include <array>
#include <cstdint>
#include <span>

#include "common/crypto/bytes.h"
#include "common/error.h"
#include "engine/transport/websocket_frame.h"
#include "service/tgws/byte_queue.h"

namespace orlix::tgws {

using crypto::Bytes;
using crypto::ByteView;
namespace ws = engine::transport::ws;
using Mask = std::array<uint8_t, 4>;

inline constexpr uint64_t kMaxFrame = 0x1000000;
inline constexpr size_t kMaxMessage = 0x1000000;

// Appends one final masked frame of `length` payload bytes to `out`: `fill`
// writes the plain payload into the span it is given, which is then masked
// where it lies, so the payload is written once.
template <class Fill>
void AppendFrame(ByteQueue& out, ws::Opcode opcode, size_t length, const Mask& mask, Fill fill) {
  auto room = out.Space(ws::kMaxFrameHeader + length);
  const size_t h = ws::WriteFrameHeader(room.data(), opcode, length, mask);
  auto payload = room.subspan(h, length);
  fill(payload);
  ws::ApplyMask(payload, mask, 0);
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
