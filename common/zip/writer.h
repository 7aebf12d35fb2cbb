#pragma once
// A zip archive writer: Deflate entries streamed one after another, each
// followed by a data descriptor, then the central directory. Sizes are
// limited to what a plain (non-zip64) archive can state.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/time.h"
#include "common/zip/output.h"

namespace orlix::zip {

class Writer {
 public:
  explicit Writer(Output& out);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Finishes the entry being written, if any, and starts a new one named
  // `name` (stored as is, flagged UTF-8 when it is not plain ASCII) with the
  // modification time `modified` in local time.
  Result<void> Create(std::string_view name, SysTime modified);
  // Appends to the current entry.
  Result<void> Write(std::string_view data);
  // Finishes the last entry, writes the central directory and flushes the
  // output. The first error of any step is sticky: later calls return it.
  Result<void> Close();

 private:
  struct Entry {
    std::string name;
    uint16_t flags = 0;
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
    uint32_t crc = 0;
    uint64_t compressed = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
  };
  struct Deflater;

  Result<void> emit(std::string_view bytes);
  Result<void> deflate(std::string_view in, bool finish);
  Result<void> finishEntry();
  Result<void> fail(Error e);

  Output& out_;
  std::unique_ptr<Deflater> deflater_;
  std::vector<Entry> entries_;
  bool in_entry_ = false;
  bool closed_ = false;
  uint64_t offset_ = 0;
  std::optional<Error> failed_;
};

}  // namespace orlix::zip
