#include "common/zip/reader.h"

#include <zlib.h>

#include "common/format.h"
#include "common/zip/format.h"

namespace orlix::zip {
namespace {

Result<size_t> FindEnd(std::string_view a) {
  if (a.size() < format::kEndSize) return Fail("zip: not an archive (too short)");
  size_t lowest = a.size() > format::kEndSize + 0xffff ? a.size() - format::kEndSize - 0xffff : 0;
  for (size_t at = a.size() - format::kEndSize + 1; at-- > lowest;) {
    if (format::Get32(a, at) == format::kEndSig && at + format::kEndSize + format::Get16(a, at + 20) == a.size())
      return at;
  }
  return Fail("zip: end of central directory not found");
}

Result<std::string> Inflate(std::string_view in, uint64_t expected, const std::string& name) {
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return Fail("zip: inflate init failed");
  std::string out(expected, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  uint64_t produced = zs.total_out;
  inflateEnd(&zs);
  if (rc != Z_STREAM_END || produced != expected) return Fail(Errorf("zip: %q: corrupt Deflate data", name));
  return out;
}

}  // namespace

Result<std::vector<ReadEntry>> Read(std::string_view a, size_t max_total) {
  auto end = FindEnd(a);
  if (!end) return Fail(end.error());
  uint16_t count = format::Get16(a, *end + 10);
  uint32_t dir_size = format::Get32(a, *end + 12);
  uint32_t dir_at = format::Get32(a, *end + 16);
  if (static_cast<uint64_t>(dir_at) + dir_size > *end) return Fail("zip: central directory out of range");

  std::vector<ReadEntry> entries;
  size_t total = 0;
  size_t at = dir_at;
  for (uint16_t i = 0; i < count; ++i) {
    if (at + format::kCentralHeaderSize > *end || format::Get32(a, at) != format::kCentralHeaderSig)
      return Fail(Errorf("zip: central directory entry %d is damaged", i));
    ReadEntry e;
    e.flags = format::Get16(a, at + 8);
    e.method = format::Get16(a, at + 10);
    e.dos_time = format::Get16(a, at + 12);
    e.dos_date = format::Get16(a, at + 14);
    uint32_t crc = format::Get32(a, at + 16);
    uint32_t compressed = format::Get32(a, at + 20);
    uint32_t size = format::Get32(a, at + 24);
    size_t name_len = format::Get16(a, at + 28);
    size_t skip = name_len + format::Get16(a, at + 30) + format::Get16(a, at + 32);
    uint32_t local = format::Get32(a, at + 42);
    if (at + format::kCentralHeaderSize + skip > *end) return Fail(Errorf("zip: central directory entry %d is damaged", i));
    e.name = std::string(a.substr(at + format::kCentralHeaderSize, name_len));
    at += format::kCentralHeaderSize + skip;

    if (static_cast<uint64_t>(local) + format::kLocalHeaderSize > a.size() ||
        format::Get32(a, local) != format::kLocalHeaderSig)
      return Fail(Errorf("zip: %q: local header is damaged", e.name));
    uint64_t data_at = static_cast<uint64_t>(local) + format::kLocalHeaderSize + format::Get16(a, local + 26) +
                       format::Get16(a, local + 28);
    if (data_at + compressed > a.size()) return Fail(Errorf("zip: %q: data out of range", e.name));
    if (size > max_total - total) return Fail(Errorf("zip: content larger than %d bytes", max_total));
    std::string_view raw = a.substr(data_at, compressed);
    if (e.method == format::kMethodStore) {
      if (compressed != size) return Fail(Errorf("zip: %q: stored sizes differ", e.name));
      e.data = std::string(raw);
    } else if (e.method == format::kMethodDeflate) {
      auto data = Inflate(raw, size, e.name);
      if (!data) return Fail(data.error());
      e.data = std::move(*data);
    } else {
      return Fail(Errorf("zip: %q: unsupported method %d", e.name, e.method));
    }
    if (crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())) != crc)
      return Fail(Errorf("zip: %q: checksum mismatch", e.name));
    total += size;
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace orlix::zip
