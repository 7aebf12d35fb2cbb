/*
 * Reads an archive held in memory, starting from its end: the end record locates the central
 * directory, and the directory locates the data of the entries. List turns the directory into
 * checked Entry values, Extract streams one of them to a sink, and Read runs both under a total
 * size limit. An Entry holds offsets rather than data, so Extract needs the same archive bytes
 * that List saw.
 */
#include "common/zip/reader.h"

#include <zlib.h>

#include "common/format.h"
#include "common/zip/format.h"

namespace orlix::zip {
namespace {

// Bounds a piece on both paths: the slice of stored data and the buffer that Inflate refills.
constexpr size_t kPieceBytes = 256 * 1024;

Result<size_t> FindEnd(std::string_view a) {
  if (a.size() < format::kEndSize) return Fail("zip: not an archive (too short)");
  size_t lowest = a.size() > format::kEndSize + 0xffff ? a.size() - format::kEndSize - 0xffff : 0;
  // A comment of up to 65535 bytes may follow the end record, so the search runs backwards from
  // the last place the record fits: from 78 down to 0 in a 100-byte archive. Record and comment
  // must end exactly where the archive does, so a chance signature whose length field does not fit
  // is passed over.
  for (size_t at = a.size() - format::kEndSize + 1; at-- > lowest;) {
    if (format::Get32(a, at) == format::kEndSig && at + format::kEndSize + format::Get16(a, at + 20) == a.size())
      return at;
  }
  return Fail("zip: end of central directory not found");
}

// Continues a running checksum: start from 0 and pass each result back in with the next piece.
uint32_t Crc(uint32_t crc, std::string_view piece) {
  return static_cast<uint32_t>(
      crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size())));
}

Error Corrupt(const Entry& e) { return Errorf("zip: %q: corrupt Deflate data", e.name); }

// Inflates `raw` piece by piece; more output than the directory states is
// corrupt as soon as it appears.
Result<uint32_t> Inflate(std::string_view raw, const Entry& e, const Sink& sink) {
  // The destructor releases zlib's state on the early returns as well.
  struct Stream {
    z_stream zs{};
    ~Stream() { inflateEnd(&zs); }
  } s;
  // Negative window bits select raw Deflate, since zip entries carry no zlib header or trailer.
  if (inflateInit2(&s.zs, -MAX_WBITS) != Z_OK) return Fail("zip: inflate init failed");
  s.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  s.zs.avail_in = static_cast<uInt>(raw.size());
  std::string out(kPieceBytes, '\0');
  uint32_t crc = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    s.zs.next_out = reinterpret_cast<Bytef*>(out.data());
    s.zs.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&s.zs, Z_NO_FLUSH);
    size_t produced = out.size() - s.zs.avail_out;
    // Input that stops before the stream's end makes inflate report Z_BUF_ERROR, so a truncated
    // entry fails here and does not loop.
    if (rc != Z_OK && rc != Z_STREAM_END) return Fail(Corrupt(e));
    // Tested before the sink is called, so the piece that exceeds the stated size is not handed
    // over.
    if (s.zs.total_out > e.size) return Fail(Corrupt(e));
    std::string_view piece(out.data(), produced);
    crc = Crc(crc, piece);
    if (!piece.empty()) {
      if (auto r = sink(piece); !r) return Fail(r.error());
    }
  }
  if (s.zs.total_out != e.size) return Fail(Corrupt(e));
  return crc;
}

}  // namespace

Result<std::vector<Entry>> List(std::string_view a) {
  auto end = FindEnd(a);
  if (!end) return Fail(end.error());
  uint16_t count = format::Get16(a, *end + 10);
  uint32_t dir_size = format::Get32(a, *end + 12);
  uint32_t dir_at = format::Get32(a, *end + 16);
  // Widened before adding, because two 32-bit values near the limit would wrap and pass the test.
  if (static_cast<uint64_t>(dir_at) + dir_size > *end) return Fail("zip: central directory out of range");

  std::vector<Entry> entries;
  size_t at = dir_at;
  for (uint16_t i = 0; i < count; ++i) {
    if (at + format::kCentralHeaderSize > *end || format::Get32(a, at) != format::kCentralHeaderSig)
      return Fail(Errorf("zip: central directory entry %d is damaged", i));
    Entry e;
    e.flags = format::Get16(a, at + 8);
    e.method = format::Get16(a, at + 10);
    e.dos_time = format::Get16(a, at + 12);
    e.dos_date = format::Get16(a, at + 14);
    e.crc = format::Get32(a, at + 16);
    e.compressed = format::Get32(a, at + 20);
    e.size = format::Get32(a, at + 24);
    size_t name_len = format::Get16(a, at + 28);
    size_t skip = name_len + format::Get16(a, at + 30) + format::Get16(a, at + 32);
    uint32_t local = format::Get32(a, at + 42);
    // Name, extra field and comment must all fit before the end record; this is settled before the
    // name is copied.
    if (at + format::kCentralHeaderSize + skip > *end) return Fail(Errorf("zip: central directory entry %d is damaged", i));
    e.name = std::string(a.substr(at + format::kCentralHeaderSize, name_len));
    at += format::kCentralHeaderSize + skip;

    if (static_cast<uint64_t>(local) + format::kLocalHeaderSize > a.size() ||
        format::Get32(a, local) != format::kLocalHeaderSig)
      return Fail(Errorf("zip: %q: local header is damaged", e.name));
    // The local header's own name and extra lengths count here, as its extra field may differ from
    // the directory's. With a header at 0, a 5-byte name and no extra field, data starts at 30 + 5
    // = 35.
    e.data_at = static_cast<uint64_t>(local) + format::kLocalHeaderSize + format::Get16(a, local + 26) +
                format::Get16(a, local + 28);
    if (e.data_at + e.compressed > a.size()) return Fail(Errorf("zip: %q: data out of range", e.name));
    if (e.method == format::kMethodStore && e.compressed != e.size)
      return Fail(Errorf("zip: %q: stored sizes differ", e.name));
    if (e.method != format::kMethodStore && e.method != format::kMethodDeflate)
      return Fail(Errorf("zip: %q: unsupported method %d", e.name, e.method));
    entries.push_back(std::move(e));
  }
  return entries;
}

Result<void> Extract(std::string_view a, const Entry& e, const Sink& sink) {
  // Repeats List's check because the entry comes from the caller; substr would throw on a start
  // beyond the archive.
  if (e.data_at + e.compressed > a.size()) return Fail(Errorf("zip: %q: data out of range", e.name));
  std::string_view raw = a.substr(e.data_at, e.compressed);
  uint32_t crc = 0;
  if (e.method == format::kMethodStore) {
    for (size_t at = 0; at < raw.size(); at += kPieceBytes) {
      std::string_view piece = raw.substr(at, kPieceBytes);
      crc = Crc(crc, piece);
      if (auto r = sink(piece); !r) return r;
    }
  } else {
    auto inflated = Inflate(raw, e, sink);
    if (!inflated) return Fail(inflated.error());
    crc = *inflated;
  }
  if (crc != e.crc) return Fail(Errorf("zip: %q: checksum mismatch", e.name));
  return {};
}

Result<std::vector<ReadEntry>> Read(std::string_view a, size_t max_total) {
  auto listed = List(a);
  if (!listed) return Fail(listed.error());
  size_t total = 0;
  for (const Entry& e : *listed) {
    // Subtracting keeps the sum from overflowing, and total never exceeds max_total. With a limit
    // of 100, sizes 60 and 50 fail at the second, as 50 > 40.
    if (e.size > max_total - total) return Fail(Errorf("zip: content larger than %d bytes", max_total));
    total += e.size;
  }
  std::vector<ReadEntry> entries;
  for (const Entry& e : *listed) {
    ReadEntry r{e, {}};
    // The stated sizes have passed the limit by now, so this allocation is bounded, and Extract
    // holds the content to the same size.
    r.data.reserve(e.size);
    auto done = Extract(a, e, [&](std::string_view piece) -> Result<void> {
      r.data.append(piece);
      return {};
    });
    if (!done) return Fail(done.error());
    entries.push_back(std::move(r));
  }
  return entries;
}

}  // namespace orlix::zip
