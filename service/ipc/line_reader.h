#pragma once
// Reads line-feed-ended lines from a pipe connection through one buffer that
// starts small and grows up to a limit.

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "common/error.h"
#include "service/ipc/pipe.h"

namespace orlix::ipc {

// Errors for a line longer than the limit carry this kind.
inline constexpr const char* kLineTooLongKind = "line too long";

class LineReader {
 public:
  // Lines of up to `max_line` bytes (line feed not counted) are returned.
  LineReader(PipeConn& conn, size_t initial_buffer, size_t max_line);

  // The next line without its line feed, valid until the next call; nullopt
  // when the stream ended (a last line without a line feed is dropped).
  Result<std::optional<std::string_view>> Next();

  // A whole further line is already buffered, so Next will not wait.
  bool HasBufferedLine() const;

 private:
  PipeConn& conn_;
  size_t max_line_;
  std::unique_ptr<char[]> buf_;
  size_t cap_;
  size_t start_ = 0;  // first byte of the current line
  size_t scan_ = 0;   // bytes before this hold no line feed
  size_t end_ = 0;    // bytes read so far
};

}  // namespace orlix::ipc
