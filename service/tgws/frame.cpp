#include "service/tgws/frame.h"

#include <algorithm>
#include <cstring>

namespace orlix::tgws {

void ApplyMask(std::span<uint8_t> data, const std::array<uint8_t, 4>& mask, size_t offset) {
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

Bytes EncodeFrame(uint8_t opcode, ByteView payload, const std::array<uint8_t, 4>& mask) {
  Bytes f;
  f.reserve(payload.size() + 14);
  f.push_back(static_cast<uint8_t>(0x80 | opcode));
  const uint64_t n = payload.size();
  if (n < 126) {
    f.push_back(static_cast<uint8_t>(0x80 | n));
  } else if (n <= 0xffff) {
    f.push_back(0xfe);
    f.push_back(static_cast<uint8_t>(n >> 8));
    f.push_back(static_cast<uint8_t>(n));
  } else {
    f.push_back(0xff);
    for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<uint8_t>(n >> s));
  }
  f.insert(f.end(), mask.begin(), mask.end());
  const size_t at = f.size();
  f.insert(f.end(), payload.begin(), payload.end());
  ApplyMask(std::span(f).subspan(at), mask);
  return f;
}

std::span<uint8_t> MessageReader::Space(size_t min) {
  if (start_ == end_) start_ = end_ = 0;
  if (buf_.size() - end_ < min) {
    // Move the unread bytes to the front before growing.
    if (start_ > 0) {
      std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    if (buf_.size() - end_ < min) buf_.resize(end_ + min);
  }
  return std::span(buf_).subspan(end_);
}

void MessageReader::Commit(size_t n) { end_ += n; }

void MessageReader::Feed(ByteView data) {
  auto s = Space(data.size());
  std::copy(data.begin(), data.end(), s.begin());
  Commit(data.size());
}

Result<MessageReader::Event> MessageReader::Next() {
  while (true) {
    const uint8_t* p = buf_.data() + start_;
    const size_t avail = end_ - start_;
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
    std::array<uint8_t, 4> mask{};
    if (masked) {
      if (avail < header + 4) return Event{Event::kNeedMore};
      std::copy_n(p + header, 4, mask.begin());
      header += 4;
    }
    if (avail < header + len) return Event{Event::kNeedMore};
    std::span<uint8_t> payload(buf_.data() + start_ + header, static_cast<size_t>(len));
    if (masked) ApplyMask(payload, mask);
    start_ += header + static_cast<size_t>(len);

    switch (opcode) {
      case kOpContinuation:
      case kOpText:
      case kOpBinary:
        if (message_.size() + payload.size() > kMaxMessage) return Fail("ws message too large");
        if (fin && message_.empty()) return Event{Event::kMessage, Bytes(payload.begin(), payload.end())};
        message_.insert(message_.end(), payload.begin(), payload.end());
        if (fin) return Event{Event::kMessage, std::exchange(message_, {})};
        break;
      case kOpClose:
        return Event{Event::kClose};
      case kOpPing:
        return Event{Event::kPing, Bytes(payload.begin(), payload.end())};
      default:
        break;  // pongs and unknown opcodes are ignored
    }
  }
}

}  // namespace orlix::tgws
