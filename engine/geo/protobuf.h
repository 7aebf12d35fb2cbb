#pragma once
// Just enough of the protobuf wire format to walk the geo files: varints,
// length-delimited fields, and skipping the kinds we do not read.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orlix::engine::geo {

// Reads fields from a message held in memory. Malformed input ends the walk
// (Next returns false and Failed() is true) instead of reading out of range.
class MessageReader {
 public:
  explicit MessageReader(std::span<const uint8_t> data) : data_(data) {}

  // Advances to the next field; false at the end or on malformed input.
  bool Next();
  uint32_t Field() const { return field_; }
  uint32_t WireType() const { return wire_; }
  // The current field's value: a varint, or the bytes of a length-delimited one.
  uint64_t Varint() const { return varint_; }
  std::span<const uint8_t> Bytes() const { return bytes_; }
  std::string_view Text() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }
  bool Failed() const { return failed_; }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  uint32_t field_ = 0;
  uint32_t wire_ = 0;
  uint64_t varint_ = 0;
  std::span<const uint8_t> bytes_;
  bool failed_ = false;
};

// Decodes a varint at `data`; the number of bytes used, or 0 if malformed or
// cut short.
size_t DecodeVarint(std::span<const uint8_t> data, uint64_t& value);

void AppendVarint(std::string& out, uint64_t v);
void AppendBytesField(std::string& out, uint32_t field, std::string_view bytes);
void AppendVarintField(std::string& out, uint32_t field, uint64_t v);

}  // namespace orlix::engine::geo
