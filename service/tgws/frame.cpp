#include "service/tgws/frame.h"

#include <algorithm>
#include <cstring>

#include "common/crypto/random.h"

namespace orlix::tgws {

Result<Mask> MaskSource::Next() {
  if (used_ == pool_.size()) {
    if (auto r = crypto::RandomFill(pool_); !r) return Fail(r.error());
    used_ = 0;
  }
  Mask m;
  std::copy_n(pool_.begin() + static_cast<ptrdiff_t>(used_), 4, m.begin());
  used_ += 4;
  return m;
}

Result<MessageReader::Event> MessageReader::Next() {
  while (true) {
    auto in = buf_.Data();
    auto frame = ws::ParseFrameHeader(in);
    if (!frame) return Event{Event::kNeedMore};
    const uint64_t len = frame->payload_length;
    if (len > kMaxFrame) return Fail("ws frame too large");
    const size_t header = frame->header_size;
    if (in.size() < header + len) return Event{Event::kNeedMore};
    std::span<uint8_t> payload = in.subspan(header, static_cast<size_t>(len));
    if (frame->masked) ws::ApplyMask(payload, frame->mask_key, 0);
    // The payload stays where it is until the next Space or Feed.
    buf_.Consume(header + static_cast<size_t>(len));
    const bool fin = frame->fin;

    switch (frame->opcode) {
      case ws::kContinuation:
      case ws::kText:
      case ws::kBinary:
        if (message_.size() + payload.size() > kMaxMessage) return Fail("ws message too large");
        if (fin && message_.empty()) return Event{Event::kMessage, payload};
        message_.insert(message_.end(), payload.begin(), payload.end());
        if (fin) {
          whole_ = std::exchange(message_, {});
          return Event{Event::kMessage, whole_};
        }
        break;
      case ws::kClose:
        return Event{Event::kClose};
      case ws::kPing:
        return Event{Event::kPing, payload};
      default:
        break;  // pongs and unknown opcodes are ignored
    }
  }
}

}  // namespace orlix::tgws
