/*
 * Reads zip archives from disk without loading them whole. Open finds the end record, reads the
 * central directory into entries_, and leaves local headers unread until OpenEntry, so a bad one
 * costs only its own entry. OpenEntry then picks a reader for the entry's method. The readers
 * share the archive's single ifstream but keep their own offset and seek before each read, and
 * they compare checksum and size once the data runs out.
 */
#include "common/zip/archive.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/format.h"
#include "common/fs.h"
#include "common/zip/format.h"

namespace orlix::zip {
namespace {

// More than any directory of 65,535 entries with sensible names needs.
constexpr uint64_t kMaxDirectory = 64 << 20;
// Compressed bytes a DeflateReader loads at a time, which bounds its memory whatever the entry's
// size.
constexpr size_t kInputChunk = 64 << 10;

Result<std::string> ReadAt(std::ifstream& f, uint64_t at, size_t n) {
  std::string out(n, '\0');
  // An earlier short read leaves the stream's fail bits set, and every later read would fail too,
  // even for undamaged entries.
  f.clear();
  f.seekg(static_cast<std::streamoff>(at));
  f.read(out.data(), static_cast<std::streamsize>(n));
  if (static_cast<size_t>(f.gcount()) != n) return Fail("zip: unexpected end of file");
  return out;
}

class StoredReader final : public EntryReader {
 public:
  StoredReader(std::ifstream& f, uint64_t at, const ArchiveEntry& e) : f_(f), at_(at), e_(e), left_(e.compressed) {}

  Result<size_t> Read(char* buf, size_t n) override {
    if (left_ == 0) {
      // Reached only when all the data has been handed out, so a caller must read on to the final
      // 0 to know the content is good. Stored data is not transformed, so its two sizes must
      // agree.
      if (crc_ != e_.crc || e_.compressed != e_.size) return Fail(Errorf("zip: %q: checksum mismatch", e_.name));
      return size_t{0};
    }
    size_t want = static_cast<size_t>(std::min<uint64_t>(n, left_));
    auto got = ReadAt(f_, at_, want);
    if (!got) return Fail(got.error());
    std::memcpy(buf, got->data(), want);
    crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(buf), static_cast<uInt>(want));
    at_ += want;
    left_ -= want;
    return want;
  }

 private:
  std::ifstream& f_;
  uint64_t at_;
  // A copy, so the reader does not depend on the element in entries_.
  const ArchiveEntry e_;
  uint64_t left_;
  uLong crc_ = 0;
};

class DeflateReader final : public EntryReader {
 public:
  DeflateReader(std::ifstream& f, uint64_t at, const ArchiveEntry& e) : f_(f), at_(at), e_(e), left_(e.compressed) {}
  ~DeflateReader() override {
    if (ready_) inflateEnd(&zs_);
  }

  Result<void> Init() {
    // Negative window bits select raw Deflate, as zip entries carry no zlib header or trailer.
    if (inflateInit2(&zs_, -MAX_WBITS) != Z_OK) return Fail("zip: inflate init failed");
    ready_ = true;
    return {};
  }

  Result<size_t> Read(char* buf, size_t n) override {
    // With no room for output inflate could make no progress, and that would be taken for corrupt
    // data.
    if (n == 0) return size_t{0};
    while (!ended_) {
      // Refills only once the last chunk is used up, because next_in points into in_ and replacing
      // it earlier would lose unread input.
      if (zs_.avail_in == 0 && left_ > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(kInputChunk, left_));
        auto got = ReadAt(f_, at_, want);
        if (!got) return Fail(got.error());
        in_ = std::move(*got);
        at_ += want;
        left_ -= want;
        zs_.next_in = reinterpret_cast<Bytef*>(in_.data());
        zs_.avail_in = static_cast<uInt>(in_.size());
      }
      zs_.next_out = reinterpret_cast<Bytef*>(buf);
      // avail_out is a 32-bit count, so a larger n is served in part.
      zs_.avail_out = static_cast<uInt>(std::min<size_t>(n, 1 << 30));
      int rc = inflate(&zs_, Z_NO_FLUSH);
      size_t produced = std::min<size_t>(n, 1 << 30) - zs_.avail_out;
      // The last output may arrive together with the end marker. It is returned first, and the
      // next call skips the loop and does the final check.
      if (rc == Z_STREAM_END) ended_ = true;
      else if (rc != Z_OK && !(rc == Z_BUF_ERROR && produced > 0)) return Corrupt();
      // Stops data that expands beyond its declared size before the surplus reaches the caller.
      if (zs_.total_out > e_.size) return Corrupt();
      if (produced > 0) {
        crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(buf), static_cast<uInt>(produced));
        // Returns after any output, even if buf is not full; the loop goes on only while inflate
        // takes input without producing any, since a 0 would mean the end.
        return produced;
      }
      // All input is used and no end marker came, so the stream was cut short.
      if (!ended_ && zs_.avail_in == 0 && left_ == 0) return Corrupt();
    }
    if (zs_.total_out != e_.size || crc_ != e_.crc) return Fail(Errorf("zip: %q: checksum mismatch", e_.name));
    return size_t{0};
  }

 private:
  std::unexpected<Error> Corrupt() const { return Fail(Errorf("zip: %q: corrupt Deflate data", e_.name)); }

  std::ifstream& f_;
  uint64_t at_;
  const ArchiveEntry e_;
  uint64_t left_;
  z_stream zs_{};
  bool ready_ = false;
  bool ended_ = false;
  std::string in_;
  uLong crc_ = 0;
};

}  // namespace

Archive::~Archive() = default;

Result<std::unique_ptr<Archive>> Archive::Open(const std::filesystem::path& path) {
  // The constructor is private, which rules out make_unique.
  std::unique_ptr<Archive> a(new Archive());
  a->file_.open(path, std::ios::binary);
  if (!a->file_) return Fail(Error(Sprintf("open %s: %s", fs::ToUtf8(path), std::strerror(errno)), errno));
  a->file_.seekg(0, std::ios::end);
  auto end = a->file_.tellg();
  if (end < 0) return Fail(Sprintf("open %s: cannot tell its size", fs::ToUtf8(path)));
  a->size_ = static_cast<uint64_t>(end);
  if (a->size_ < format::kEndSize) return Fail("zip: not an archive (too short)");

  // The end record is 22 bytes plus a comment of up to 65535, so the last 65557 bytes must hold
  // it. In a file of 100000 bytes the search starts at 34443; a shorter file is read whole.
  const uint64_t tailAt = a->size_ - std::min<uint64_t>(a->size_, format::kEndSize + 0xffff);
  auto tail = ReadAt(a->file_, tailAt, static_cast<size_t>(a->size_ - tailAt));
  if (!tail) return Fail(tail.error());
  std::string_view t = *tail;
  std::optional<size_t> endAt;
  // Searches backwards. The decrement in the condition makes the first position tried size - 22,
  // the last where a record fits, and position 0 is still tried.
  for (size_t at = t.size() - format::kEndSize + 1; at-- > 0;) {
    // The signature may also occur by chance, so the comment length must reach exactly to the end
    // of the file.
    if (format::Get32(t, at) == format::kEndSig && at + format::kEndSize + format::Get16(t, at + 20) == t.size()) {
      endAt = at;
      break;
    }
  }
  if (!endAt) return Fail("zip: end of central directory not found");
  const uint16_t count = format::Get16(t, *endAt + 10);
  const uint64_t dirSize = format::Get32(t, *endAt + 12);
  const uint64_t dirAt = format::Get32(t, *endAt + 16);
  // The directory must end at or before the end record. Both fields are 32 bits wide, so their
  // 64-bit sum cannot wrap.
  if (dirAt + dirSize > tailAt + *endAt || dirSize > kMaxDirectory) return Fail("zip: central directory out of range");
  auto dirBytes = ReadAt(a->file_, dirAt, static_cast<size_t>(dirSize));
  if (!dirBytes) return Fail(dirBytes.error());
  std::string_view d = *dirBytes;

  size_t at = 0;
  for (uint16_t i = 0; i < count; ++i) {
    if (at + format::kCentralHeaderSize > d.size() || format::Get32(d, at) != format::kCentralHeaderSig)
      return Fail(Errorf("zip: central directory entry %d is damaged", i));
    ArchiveEntry e;
    e.method = format::Get16(d, at + 10);
    e.crc = format::Get32(d, at + 16);
    e.compressed = format::Get32(d, at + 20);
    e.size = format::Get32(d, at + 24);
    const size_t nameLen = format::Get16(d, at + 28);
    // Name, extra field and comment follow the fixed header; only the name is kept, but all three
    // count towards the next entry's position.
    const size_t skip = nameLen + format::Get16(d, at + 30) + format::Get16(d, at + 32);
    e.local = format::Get32(d, at + 42);
    if (at + format::kCentralHeaderSize + skip > d.size())
      return Fail(Errorf("zip: central directory entry %d is damaged", i));
    e.name = std::string(d.substr(at + format::kCentralHeaderSize, nameLen));
    at += format::kCentralHeaderSize + skip;
    a->entries_.push_back(std::move(e));
  }
  return a;
}

Result<std::unique_ptr<EntryReader>> Archive::OpenEntry(size_t index) {
  if (index >= entries_.size()) return Fail("zip: no such entry");
  const ArchiveEntry& e = entries_[index];
  if (e.local + format::kLocalHeaderSize > size_) return Fail(Errorf("zip: %q: local header is damaged", e.name));
  auto head = ReadAt(file_, e.local, format::kLocalHeaderSize);
  if (!head || format::Get32(*head, 0) != format::kLocalHeaderSig)
    return Fail(Errorf("zip: %q: local header is damaged", e.name));
  // Uses the name and extra lengths of the local header, as its extra field may differ from the
  // one in the directory. With a header at 0, a 5-byte name and no extra field, the data starts at
  // 35.
  const uint64_t dataAt = e.local + format::kLocalHeaderSize + format::Get16(*head, 26) + format::Get16(*head, 28);
  if (dataAt + e.compressed > size_) return Fail(Errorf("zip: %q: data out of range", e.name));
  if (e.method == format::kMethodStore) return std::make_unique<StoredReader>(file_, dataAt, e);
  if (e.method != format::kMethodDeflate) return Fail(Errorf("zip: %q: unsupported method %d", e.name, e.method));
  auto r = std::make_unique<DeflateReader>(file_, dataAt, e);
  if (auto init = r->Init(); !init) return Fail(init.error());
  return r;
}

}  // namespace orlix::zip
