#pragma once
// A small zip reader: the central directory, stored and Deflate entries,
// CRC-32 and sizes checked. Any malformed archive is an error, never a crash.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace orlix::zip {

// One entry as the central directory describes it.
struct Entry {
  std::string name;
  uint16_t method = 0;
  uint16_t flags = 0;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t size = 0;    // uncompressed
  uint64_t data_at = 0;  // where the compressed content starts in the archive
};

// Every entry in directory order, each checked to lie inside the archive.
// Nothing is decompressed.
Result<std::vector<Entry>> List(std::string_view archive);

// Receives one entry's content piece by piece.
using Sink = std::function<Result<void>(std::string_view piece)>;

// Decompresses `entry` of `archive` into `sink`, in pieces of at most 256 KiB.
// Size and CRC-32 are checked after the last piece: what the sink received is
// unconfirmed until this returns success. A sink error ends the extraction
// and is returned unchanged.
Result<void> Extract(std::string_view archive, const Entry& entry, const Sink& sink);

// An entry with its whole content.
struct ReadEntry : Entry {
  std::string data;
};

// All entries in directory order; their content together may not exceed `max_total` bytes.
Result<std::vector<ReadEntry>> Read(std::string_view archive, size_t max_total);

}  // namespace orlix::zip
