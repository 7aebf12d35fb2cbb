/*
 * Writes an archive strictly forwards, so nothing already sent to the Output is revisited. Create
 * emits a local header, Write compresses data into the open entry, and finishEntry, run by the
 * next Create or by Close, drains the compressor and emits the sizes. The entries gathered in
 * entries_ become the central directory in Close, with offset_ supplying the positions. Bytes go
 * out through emit and errors are recorded by fail, which keeps the writer failed from then on.
 */
#include "common/zip/writer.h"

#include <zlib.h>

#include <ctime>

#include "common/format.h"
#include "common/zip/format.h"

namespace orlix::zip {

namespace format {

DosTime ToDos(SysTime t) {
  std::tm tm{};
  timedetail::LocalTm(std::chrono::system_clock::to_time_t(t), &tm);
  int year = tm.tm_year + 1900;
  // The year field counts from 1980 in 7 bits, so earlier times become its first day and later
  // years are held at 2107.
  if (year < 1980) return DosTime{0, static_cast<uint16_t>((1 << 5) | 1)};  // 1980-01-01 00:00
  if (year > 2107) year = 2107;
  DosTime d;
  // Seconds are kept in units of two: 13:45:31 packs as 13, 45 and 15, and reads back as 13:45:30.
  d.time = static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  d.date = static_cast<uint16_t>((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  return d;
}

}  // namespace format

// `ready` records that deflateInit2 succeeded; only then is there state to reset or free.
struct Writer::Deflater {
  z_stream zs{};
  bool ready = false;
  ~Deflater() {
    if (ready) deflateEnd(&zs);
  }
};

namespace {

bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

Writer::Writer(Output& out) : out_(out), deflater_(std::make_unique<Deflater>()) {}

// Defined here, where Deflater is complete, as unique_ptr needs to delete it. It does not call
// Close, so an archive dropped before Close has no central directory.
Writer::~Writer() = default;

// Keeps the first error and returns it, even when called with a later one.
Result<void> Writer::fail(Error e) {
  if (!failed_) failed_ = std::move(e);
  return Fail(*failed_);
}

Result<void> Writer::emit(std::string_view bytes) {
  if (auto r = out_.Write(bytes); !r) return fail(r.error());
  // Advances only after a successful write, so it stays the position where the next header will
  // start.
  offset_ += bytes.size();
  return {};
}

Result<void> Writer::deflate(std::string_view in, bool finish) {
  z_stream& zs = deflater_->zs;
  Entry& e = entries_.back();
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  char out[16384];
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(out);
    zs.avail_out = sizeof out;
    // Z_BUF_ERROR is tolerated: it means there was nothing to do, as when the previous round
    // filled `out` exactly with the last pending bytes.
    int rc = ::deflate(&zs, finish ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) return fail(Error("zip: deflate failed"));
    size_t produced = sizeof out - zs.avail_out;
    e.compressed += produced;
    if (produced > 0)
      if (auto r = emit(std::string_view(out, produced)); !r) return r;
    // When finishing, only Z_STREAM_END is enough. Otherwise the input must be used up and `out`
    // left partly empty, since a full buffer may mean more is waiting. zlib may still hold data
    // back until the finishing call.
    if (finish ? rc == Z_STREAM_END : zs.avail_in == 0 && zs.avail_out != 0) return {};
  }
}

Result<void> Writer::Create(std::string_view name, SysTime modified) {
  if (failed_) return Fail(*failed_);
  if (closed_) return fail(Error("zip: writer is closed"));
  // Must precede the checks and the offset below: it appends the previous entry's last data and
  // descriptor, which moves offset_.
  if (auto r = finishEntry(); !r) return r;
  if (name.size() > format::kMaxName) return fail(Errorf("zip: entry name too long: %q", name.substr(0, 64)));
  if (entries_.size() >= format::kMaxEntries) return fail(Error("zip: too many entries"));
  if (offset_ > format::kMax32) return fail(Error("zip: archive too large"));

  if (!deflater_->ready) {
    if (deflateInit2(&deflater_->zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      return fail(Error("zip: deflate init failed"));
    deflater_->ready = true;
  } else {
    // Starts a fresh stream with the same settings and reuses zlib's memory.
    deflateReset(&deflater_->zs);
  }

  Entry e;
  e.name = std::string(name);
  e.flags = format::kFlagDataDescriptor | (IsAscii(name) ? 0 : format::kFlagUtf8);
  auto dos = format::ToDos(modified);
  e.dos_time = dos.time;
  e.dos_date = dos.date;
  e.crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  e.offset = offset_;

  std::string h;
  format::Put32(h, format::kLocalHeaderSig);
  format::Put16(h, format::kVersion);
  format::Put16(h, e.flags);
  format::Put16(h, format::kMethodDeflate);
  format::Put16(h, e.dos_time);
  format::Put16(h, e.dos_date);
  format::Put32(h, 0);  // CRC and sizes follow the data
  format::Put32(h, 0);
  format::Put32(h, 0);
  format::Put16(h, static_cast<uint16_t>(name.size()));
  format::Put16(h, 0);
  h.append(name);
  // Recorded before the header goes out; if that write fails, the sticky error keeps Close from
  // listing the entry.
  entries_.push_back(std::move(e));
  in_entry_ = true;
  return emit(h);
}

Result<void> Writer::Write(std::string_view data) {
  if (failed_) return Fail(*failed_);
  if (!in_entry_) return fail(Error("zip: write outside an entry"));
  Entry& e = entries_.back();
  // zlib's counters are 32-bit on some platforms: feed it in slices.
  while (!data.empty()) {
    std::string_view part = data.substr(0, 1 << 20);
    // Checksum and size cover the uncompressed bytes, while deflate counts the compressed ones.
    e.crc = static_cast<uint32_t>(crc32(e.crc, reinterpret_cast<const Bytef*>(part.data()), static_cast<uInt>(part.size())));
    e.size += part.size();
    if (auto r = deflate(part, false); !r) return r;
    data.remove_prefix(part.size());
  }
  return {};
}

Result<void> Writer::finishEntry() {
  if (!in_entry_) return {};
  in_entry_ = false;
  if (auto r = deflate({}, true); !r) return r;
  const Entry& e = entries_.back();
  // Checked before the casts below, which would silently cut a larger size to 32 bits.
  if (e.size > format::kMax32 || e.compressed > format::kMax32) return fail(Errorf("zip: entry %q too large", e.name));
  std::string d;
  format::Put32(d, format::kDataDescriptorSig);
  format::Put32(d, e.crc);
  format::Put32(d, static_cast<uint32_t>(e.compressed));
  format::Put32(d, static_cast<uint32_t>(e.size));
  return emit(d);
}

Result<void> Writer::Close() {
  // Tested before closed_: closing twice succeeds, but after a Create rejected on a closed writer
  // Close returns that error.
  if (failed_) return Fail(*failed_);
  if (closed_) return {};
  if (auto r = finishEntry(); !r) return r;
  // Taken once the last descriptor is out, so it is where the directory begins.
  uint64_t start = offset_;
  std::string cd;
  for (const Entry& e : entries_) {
    format::Put32(cd, format::kCentralHeaderSig);
    format::Put16(cd, format::kVersion);  // made by: MS-DOS attributes, 2.0
    format::Put16(cd, format::kVersion);
    format::Put16(cd, e.flags);
    format::Put16(cd, format::kMethodDeflate);
    format::Put16(cd, e.dos_time);
    format::Put16(cd, e.dos_date);
    format::Put32(cd, e.crc);
    format::Put32(cd, static_cast<uint32_t>(e.compressed));
    format::Put32(cd, static_cast<uint32_t>(e.size));
    format::Put16(cd, static_cast<uint16_t>(e.name.size()));
    format::Put16(cd, 0);  // extra
    format::Put16(cd, 0);  // comment
    format::Put16(cd, 0);  // disk
    format::Put16(cd, 0);  // internal attributes
    format::Put32(cd, 0);  // external attributes
    format::Put32(cd, static_cast<uint32_t>(e.offset));
    cd.append(e.name);
  }
  if (start > format::kMax32 || cd.size() > format::kMax32) return fail(Error("zip: archive too large"));
  std::string end;
  format::Put32(end, format::kEndSig);
  format::Put16(end, 0);  // this disk
  format::Put16(end, 0);  // disk of the directory
  format::Put16(end, static_cast<uint16_t>(entries_.size()));
  format::Put16(end, static_cast<uint16_t>(entries_.size()));
  // Taken before the end record is appended to `cd`, so it counts the directory alone.
  format::Put32(end, static_cast<uint32_t>(cd.size()));
  format::Put32(end, static_cast<uint32_t>(start));
  format::Put16(end, 0);  // comment
  cd.append(end);
  if (auto r = emit(cd); !r) return r;
  if (auto r = out_.Flush(); !r) return fail(r.error());
  // Set only once the flush has succeeded.
  closed_ = true;
  return {};
}

}  // namespace orlix::zip
