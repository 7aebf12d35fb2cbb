#pragma once
// A small zip reader: the central directory, stored and Deflate entries,
// CRC-32 and sizes checked. Any malformed archive is an error, never a crash.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace orlix::zip {

struct ReadEntry {
  std::string name;
  uint16_t method = 0;
  uint16_t flags = 0;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  std::string data;
};

// All entries in directory order; their content together may not exceed `max_total` bytes.
Result<std::vector<ReadEntry>> Read(std::string_view archive, size_t max_total);

}  // namespace orlix::zip
