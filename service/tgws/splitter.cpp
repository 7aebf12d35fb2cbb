#include "service/tgws/splitter.h"

#include <algorithm>

namespace orlix::tgws {

namespace {

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

Splitter::Next Splitter::next(const uint8_t* p, size_t avail) const {
  size_t header = 0;
  size_t L = 0;
  if (proto_ == kProtoIntermediate || proto_ == kProtoPadded) {
    if (avail < 4) return {Next::kWait};
    header = 4;
    L = Le32(p) & 0x7fffffff;
  } else if (proto_ == kProtoAbridged) {
    if (avail < 1) return {Next::kWait};
    if (p[0] == 0x7f || p[0] == 0xff) {
      if (avail < 4) return {Next::kWait};
      header = 4;
      L = (static_cast<size_t>(p[1]) | static_cast<size_t>(p[2]) << 8 | static_cast<size_t>(p[3]) << 16) * 4;
    } else {
      header = 1;
      L = static_cast<size_t>(p[0] & 0x7f) * 4;
    }
  } else {
    return {Next::kUnframeable};
  }
  if (L == 0 || L > kMaxPacket) return {Next::kUnframeable};
  if (avail < header + L) return {Next::kWait};
  return {Next::kPacket, header + L};
}

std::vector<Bytes> Splitter::split(ByteView ciph, ByteView plain) {
  std::vector<Bytes> out;
  if (ciph.empty()) return out;
  if (disabled_) {
    out.emplace_back(ciph.begin(), ciph.end());
    return out;
  }
  // Framing runs over the pending bytes followed by the new chunk; only what
  // is left incomplete at the end is kept for the next read.
  const bool pending = !ciph_.empty();
  if (pending) {
    ciph_.insert(ciph_.end(), ciph.begin(), ciph.end());
    plain_.insert(plain_.end(), plain.begin(), plain.end());
  }
  const ByteView c = pending ? ByteView(ciph_) : ciph;
  const ByteView d = pending ? ByteView(plain_) : plain;

  size_t pos = 0;
  while (pos < c.size()) {
    Next n = next(d.data() + pos, c.size() - pos);
    if (n.kind == Next::kWait) break;
    if (n.kind == Next::kUnframeable) {
      out.emplace_back(c.begin() + static_cast<ptrdiff_t>(pos), c.end());
      pos = c.size();
      disabled_ = true;
      break;
    }
    out.emplace_back(c.begin() + static_cast<ptrdiff_t>(pos), c.begin() + static_cast<ptrdiff_t>(pos + n.length));
    pos += n.length;
  }
  if (pending) {
    ciph_.erase(ciph_.begin(), ciph_.begin() + static_cast<ptrdiff_t>(pos));
    plain_.erase(plain_.begin(), plain_.begin() + static_cast<ptrdiff_t>(pos));
  } else {
    ciph_.assign(ciph.begin() + static_cast<ptrdiff_t>(pos), ciph.end());
    plain_.assign(plain.begin() + static_cast<ptrdiff_t>(pos), plain.end());
  }
  return out;
}

std::vector<Bytes> Splitter::flush() {
  std::vector<Bytes> out;
  if (!ciph_.empty()) out.push_back(std::move(ciph_));
  ciph_.clear();
  plain_.clear();
  return out;
}

uint32_t unpad(uint32_t L, ByteView payload) {
  if (L < 24) return L;
  // 64 bits: a hostile data length must not wrap around.
  uint64_t G;
  if (std::all_of(payload.begin(), payload.begin() + 8, [](uint8_t b) { return b == 0; })) {
    G = 20 + static_cast<uint64_t>(Le32(payload.data() + 16));  // an unencrypted message
  } else {
    G = 24 + (L - 24) / 16 * 16;
  }
  if (G < 24 || G > L || L - G > 15) return L;
  return static_cast<uint32_t>(G);
}

Result<std::vector<Bytes>> Unpadder::feed(ByteView plain) {
  buf_.insert(buf_.end(), plain.begin(), plain.end());
  std::vector<Bytes> out;
  size_t pos = 0;
  while (buf_.size() - pos >= 4) {
    const uint32_t d = Le32(buf_.data() + pos);
    const uint32_t L = d & 0x7fffffff;
    if (L > kMaxPacket) return Fail("padded packet too large");
    if (buf_.size() - pos < 4 + static_cast<size_t>(L)) break;
    const uint32_t G = unpad(L, ByteView(buf_).subspan(pos + 4, L));
    Bytes packet(4 + G);
    const uint32_t word = (d & 0x80000000u) | G;
    for (int i = 0; i < 4; ++i) packet[i] = static_cast<uint8_t>(word >> (8 * i));
    std::copy_n(buf_.begin() + static_cast<ptrdiff_t>(pos + 4), G, packet.begin() + 4);
    out.push_back(std::move(packet));
    pos += 4 + L;
  }
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(pos));
  return out;
}

}  // namespace orlix::tgws
