#pragma once
// Record layouts and number encodings of the zip format shared by the
// writer and the reader.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/time.h"

namespace orlix::zip::format {

inline constexpr uint32_t kLocalHeaderSig = 0x04034b50;
inline constexpr uint32_t kDataDescriptorSig = 0x08074b50;
inline constexpr uint32_t kCentralHeaderSig = 0x02014b50;
inline constexpr uint32_t kEndSig = 0x06054b50;
inline constexpr size_t kLocalHeaderSize = 30;
inline constexpr size_t kCentralHeaderSize = 46;
inline constexpr size_t kEndSize = 22;
inline constexpr uint16_t kVersion = 20;  // 2.0: Deflate and data descriptors
inline constexpr uint16_t kMethodStore = 0;
inline constexpr uint16_t kMethodDeflate = 8;
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr uint16_t kFlagUtf8 = 0x0800;
inline constexpr uint64_t kMax32 = 0xffffffffu;
inline constexpr size_t kMaxEntries = 0xffff;
inline constexpr size_t kMaxName = 0xffff;

inline void Put16(std::string& b, uint16_t v) {
  b.push_back(static_cast<char>(v & 0xff));
  b.push_back(static_cast<char>(v >> 8));
}
inline void Put32(std::string& b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v & 0xffff));
  Put16(b, static_cast<uint16_t>(v >> 16));
}
inline uint16_t Get16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
inline uint32_t Get32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(Get16(b, at)) | static_cast<uint32_t>(Get16(b, at + 2)) << 16;
}

// A time of day and a date in the MS-DOS form zip entries carry (local time,
// two-second steps, years 1980 to 2107).
struct DosTime {
  uint16_t time = 0;
  uint16_t date = 0;
};
DosTime ToDos(SysTime t);

}  // namespace orlix::zip::format
