#include "service/tgws/frame.h"

#include <algorithm>
#include <cstring>

#include "common/crypto/random.h"

namespace orlix::tgws {

void ApplyMask(std::span<uint8_t> data, const Mask& mask, size_t offset) {
  size_t i = 0;
  // Whole 8-byte words first: the mask repeated twice, rotated to the offset.
  uint8_t rot[8];
  for (int k = 0; k < 8; ++k) rot[k] = mask[(offset + k) % 4];
  uint64_t m;
  std::memcpy(&m, rot, 8);
  for (; i + 8 <= data.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, data.data() + i, 8);
    w ^= m;
    std::memcpy(data.data() + i, &w, 8);
  }
  for (; i < data.size(); ++i) data[i] ^= mask[(offset + i) % 4];
}

size_t FrameHeader(uint8_t* out, uint8_t opcode, uint64_t n, const Mask& mask) {
  size_t h = 0;
  out[h++] = static_cast<uint8_t>(0x80 | opcode);
  if (n < 126) {
    out[h++] = static_cast<uint8_t>(0x80 | n);
  } else if (n <= 0xffff) {
    out[h++] = 0xfe;
    out[h++] = static_cast<uint8_t>(n >> 8);
    out[h++] = static_cast<uint8_t>(n);
  } else {
    out[h++] = 0xff;
    for (int s = 56; s >= 0; s -= 8) out[h++] = static_cast<uint8_t>(n >> s);
  }
  std::copy(mask.begin(), mask.end(), out + h);
  return h + 4;
}

Bytes EncodeFrame(uint8_t opcode, ByteView payload, const Mask& mask) {
  Bytes f(kMaxFrameHeader + payload.size());
  const size_t h = FrameHeader(f.data(), opcode, payload.size(), mask);
  std::copy(payload.begin(), payload.end(), f.begin() + static_cast<ptrdiff_t>(h));
  f.resize(h + payload.size());
  ApplyMask(std::span(f).subspan(h), mask);
  return f;
}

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
    const uint8_t* p = in.data();
    const size_t avail = in.size();
    if (avail < 2) return Event{Event::kNeedMore};
    const uint8_t opcode = p[0] & 0x0f;
    const bool fin = (p[0] & 0x80) != 0;
    const bool masked = (p[1] & 0x80) != 0;
    size_t header = 2;
    uint64_t len = p[1] & 0x7f;
    if (len == 126) {
      if (avail < 4) return Event{Event::kNeedMore};
      len = static_cast<uint64_t>(p[2]) << 8 | p[3];
      header = 4;
    } else if (len == 127) {
      if (avail < 10) return Event{Event::kNeedMore};
      len = 0;
      for (int i = 0; i < 8; ++i) len = len << 8 | p[2 + i];
      header = 10;
    }
    if (len > kMaxFrame) return Fail("ws frame too large");
    Mask mask{};
    if (masked) {
      if (avail < header + 4) return Event{Event::kNeedMore};
      std::copy_n(p + header, 4, mask.begin());
      header += 4;
    }
    if (avail < header + len) return Event{Event::kNeedMore};
    std::span<uint8_t> payload = in.subspan(header, static_cast<size_t>(len));
    if (masked) ApplyMask(payload, mask);
    // The payload stays where it is until the next Space or Feed.
    buf_.Consume(header + static_cast<size_t>(len));

    switch (opcode) {
      case kOpContinuation:
      case kOpText:
      case kOpBinary:
        if (message_.size() + payload.size() > kMaxMessage) return Fail("ws message too large");
        if (fin && message_.empty()) return Event{Event::kMessage, payload};
        message_.insert(message_.end(), payload.begin(), payload.end());
        if (fin) {
          whole_ = std::exchange(message_, {});
          return Event{Event::kMessage, whole_};
        }
        break;
      case kOpClose:
        return Event{Event::kClose};
      case kOpPing:
        return Event{Event::kPing, payload};
      default:
        break;  // pongs and unknown opcodes are ignored
    }
  }
}

}  // namespace orlix::tgws
