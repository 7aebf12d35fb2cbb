/*
 * Walks a protobuf message held in memory field by field, and appends fields in the same format.
 * Next reads a key, then the value its wire type calls for, and moves pos_ past both, so a
 * successful call leaves the reader at the next key. Once failed_ is set it stays set, and later
 * calls return false.
 */
#include "engine/geo/protobuf.h"

namespace orlix::engine::geo {

size_t DecodeVarint(std::span<const uint8_t> data, uint64_t& value) {
  value = 0;
  // Ten groups of seven bits cover 64 bits; of the tenth byte only the lowest bit fits and the
  // others are shifted out.
  for (size_t i = 0; i < data.size() && i < 10; ++i) {
    value |= static_cast<uint64_t>(data[i] & 0x7f) << (7 * i);
    if ((data[i] & 0x80) == 0) return i + 1;
  }
  return 0;
}

bool MessageReader::Next() {
  if (failed_ || pos_ >= data_.size()) return false;
  uint64_t key = 0;
  size_t n = DecodeVarint(data_.subspan(pos_), key);
  if (n == 0 || (key >> 3) == 0 || (key >> 3) > UINT32_MAX) return failed_ = true, false;
  pos_ += n;
  field_ = static_cast<uint32_t>(key >> 3);
  wire_ = static_cast<uint32_t>(key & 7);
  // Cleared so that a skipped fixed-size field does not show the value of the field before it.
  bytes_ = {};
  varint_ = 0;
  switch (wire_) {
    case 0:
      n = DecodeVarint(data_.subspan(pos_), varint_);
      if (n == 0) return failed_ = true, false;
      pos_ += n;
      return true;
    case 1:
      if (data_.size() - pos_ < 8) return failed_ = true, false;
      pos_ += 8;
      return true;
    case 2: {
      uint64_t len = 0;
      n = DecodeVarint(data_.subspan(pos_), len);
      if (n == 0) return failed_ = true, false;
      pos_ += n;
      // Compared with what is left, not added to pos_, since a huge length could wrap the sum.
      if (len > data_.size() - pos_) return failed_ = true, false;
      bytes_ = data_.subspan(pos_, static_cast<size_t>(len));
      pos_ += static_cast<size_t>(len);
      return true;
    }
    case 5:
      if (data_.size() - pos_ < 4) return failed_ = true, false;
      pos_ += 4;
      return true;
    default:
      return failed_ = true, false;
  }
}

void AppendVarint(std::string& out, uint64_t v) {
  // Low seven bits first, the top bit marking that more follow: 300 becomes ac 02.
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void AppendBytesField(std::string& out, uint32_t field, std::string_view bytes) {
  AppendVarint(out, (static_cast<uint64_t>(field) << 3) | 2);
  AppendVarint(out, bytes.size());
  out.append(bytes);
}

void AppendVarintField(std::string& out, uint32_t field, uint64_t v) {
  AppendVarint(out, static_cast<uint64_t>(field) << 3);
  AppendVarint(out, v);
}

}  // namespace orlix::engine::geo
