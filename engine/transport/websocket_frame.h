#pragma once
// Client-side WebSocket framing: masked frames out, the server's frames in.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orlix::engine::transport::ws {

enum Opcode : uint8_t { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

// The longest header of a masked frame: two bytes, an 8-byte length, the key.
inline constexpr size_t kMaxFrameHeader = 14;

// Writes the header of one final, masked frame (the key included) to `out`,
// which has room for kMaxFrameHeader bytes; returns its length.
size_t WriteFrameHeader(uint8_t* out, Opcode op, uint64_t payload_length, std::array<uint8_t, 4> mask_key);

// Appends one final, masked frame carrying `payload`.
void AppendFrame(std::vector<uint8_t>& out, Opcode op, std::span<const uint8_t> payload,
                 std::array<uint8_t, 4> mask_key);

// XORs `data` with the key, starting at key position `offset` (mod 4).
void ApplyMask(std::span<uint8_t> data, std::array<uint8_t, 4> key, size_t offset);

struct FrameHeader {
  bool fin = false;
  uint8_t opcode = 0;
  bool masked = false;
  std::array<uint8_t, 4> mask_key{};
  uint64_t payload_length = 0;
  size_t header_size = 0;
};

// Parses the frame header at the start of `in`; nullopt when more bytes are
// needed (HeaderSizeNeeded tells how many from the first two).
std::optional<FrameHeader> ParseFrameHeader(std::span<const uint8_t> in);
size_t HeaderSizeNeeded(std::span<const uint8_t, 2> first_two);

}  // namespace orlix::engine::transport::ws
