#pragma once
// A zip file read one entry at a time, straight from the disk: archives
// written by another program can be large, and one damaged entry should not
// cost the others. Stored and Deflate entries; anything malformed is an
// error of that entry or of the directory, never a crash.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"

namespace orlix::zip {

struct ArchiveEntry {
  std::string name;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t size = 0;
  uint64_t local = 0;  // where its local header starts
};

// One entry's content, read in order. The checksum and size are checked
// when the end is reached.
class EntryReader {
 public:
  virtual ~EntryReader() = default;
  // Up to `n` bytes; 0 at the end of the entry.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
};

class Archive {
 public:
  static Result<std::unique_ptr<Archive>> Open(const std::filesystem::path& path);
  ~Archive();

  const std::vector<ArchiveEntry>& Entries() const { return entries_; }
  // Fails for a damaged local header or an unknown method. The reader
  // borrows the archive, which must outlive it; one reader at a time.
  Result<std::unique_ptr<EntryReader>> OpenEntry(size_t index);

 private:
  Archive() = default;
  std::ifstream file_;
  uint64_t size_ = 0;
  std::vector<ArchiveEntry> entries_;
};

}  // namespace orlix::zip
