/*
 * Encodes and decodes WebSocket frame headers and applies the payload mask. AppendFrame joins the
 * outgoing half: header, copied payload, then masking in place. For input, HeaderSizeNeeded tells
 * from two bytes how many to collect before ParseFrameHeader can succeed. Nothing is kept between
 * calls, so a caller that unmasks in pieces passes the offset itself.
 */
#include "engine/transport/websocket_frame.h"

#include <cstring>

namespace orlix::engine::transport::ws {

void ApplyMask(std::span<uint8_t> data, std::array<uint8_t, 4> key, size_t offset) {
  uint8_t k[8];
  // Eight key bytes, rotated to the offset, let the main loop work on whole words: offset 5 starts
  // at key[1]. Since 8 is a multiple of 4, the pattern fits every following word and the tail.
  for (int i = 0; i < 8; ++i) k[i] = key[(offset + static_cast<size_t>(i)) % 4];
  uint64_t k64;
  std::memcpy(&k64, k, 8);
  size_t i = 0;
  uint8_t* p = data.data();
  for (; i + 8 <= data.size(); i += 8) {
    uint64_t v;
    std::memcpy(&v, p + i, 8);
    v ^= k64;
    std::memcpy(p + i, &v, 8);
  }
  for (; i < data.size(); ++i) p[i] ^= k[i % 8];
}

size_t WriteFrameHeader(uint8_t* out, Opcode op, uint64_t n, std::array<uint8_t, 4> mask_key) {
  size_t h = 0;
  out[h++] = static_cast<uint8_t>(0x80 | op);
  // Lengths are big-endian in the shortest form: a binary frame of 126 bytes starts 82 FE 00 7E,
  // then the key.
  if (n < 126) {
    out[h++] = static_cast<uint8_t>(0x80 | n);
  } else if (n <= 0xFFFF) {
    out[h++] = 0x80 | 126;
    out[h++] = static_cast<uint8_t>(n >> 8);
    out[h++] = static_cast<uint8_t>(n);
  } else {
    out[h++] = 0x80 | 127;
    for (int s = 56; s >= 0; s -= 8) out[h++] = static_cast<uint8_t>(n >> s);
  }
  std::memcpy(out + h, mask_key.data(), 4);
  return h + 4;
}

void AppendFrame(std::vector<uint8_t>& out, Opcode op, std::span<const uint8_t> payload,
                 std::array<uint8_t, 4> mask_key) {
  uint8_t header[kMaxFrameHeader];
  size_t h = WriteFrameHeader(header, op, payload.size(), mask_key);
  out.insert(out.end(), header, header + h);
  size_t at = out.size();
  out.insert(out.end(), payload.begin(), payload.end());
  // Only the copy in out is masked; the caller's payload stays as it was.
  ApplyMask(std::span<uint8_t>(out.data() + at, payload.size()), mask_key, 0);
}

size_t HeaderSizeNeeded(std::span<const uint8_t, 2> b) {
  size_t n = 2;
  uint8_t len7 = b[1] & 0x7F;
  if (len7 == 126) n += 2;
  if (len7 == 127) n += 8;
  if (b[1] & 0x80) n += 4;
  return n;
}

std::optional<FrameHeader> ParseFrameHeader(std::span<const uint8_t> in) {
  if (in.size() < 2) return std::nullopt;
  size_t need = HeaderSizeNeeded(in.first<2>());
  if (in.size() < need) return std::nullopt;
  FrameHeader h;
  h.fin = (in[0] & 0x80) != 0;
  h.opcode = in[0] & 0x0F;
  h.masked = (in[1] & 0x80) != 0;
  uint8_t len7 = in[1] & 0x7F;
  size_t at = 2;
  if (len7 == 126) {
    h.payload_length = (uint64_t(in[2]) << 8) | in[3];
    at = 4;
  } else if (len7 == 127) {
    h.payload_length = 0;
    for (int i = 0; i < 8; ++i) h.payload_length = (h.payload_length << 8) | in[2 + i];
    at = 10;
  } else {
    h.payload_length = len7;
  }
  if (h.masked) {
    std::memcpy(h.mask_key.data(), in.data() + at, 4);
    at += 4;
  }
  h.header_size = at;
  return h;
}

}  // namespace orlix::engine::transport::ws
