/*
 * Cuts the connection's byte stream into lines inside one buffer: the current line begins at
 * start_, and free room begins at end_. Next looks for a line feed in the bytes not yet searched,
 * and only when it finds none does it make room and read more. Returned lines point into the
 * buffer, which the next call may shift or replace.
 */
#include "service/ipc/line_reader.h"

#include <algorithm>
#include <cstring>

#include "common/format.h"

namespace orlix::ipc {

LineReader::LineReader(PipeConn& conn, size_t initial_buffer, size_t max_line)
    : conn_(conn), max_line_(max_line), cap_(std::min(initial_buffer, max_line + 1)) {
  // Not zero-filled: a large buffer costs memory only where bytes arrive.
  buf_ = std::make_unique_for_overwrite<char[]>(cap_);
}

bool LineReader::HasBufferedLine() const { return std::memchr(buf_.get() + scan_, '\n', end_ - scan_) != nullptr; }

Result<std::optional<std::string_view>> LineReader::Next() {
  for (;;) {
    if (const void* lf = std::memchr(buf_.get() + scan_, '\n', end_ - scan_)) {
      size_t pos = static_cast<size_t>(static_cast<const char*>(lf) - buf_.get());
      std::string_view line(buf_.get() + start_, pos - start_);
      start_ = scan_ = pos + 1;
      return line;
    }
    // Without this, a long line would be searched from its beginning after each read.
    scan_ = end_;
    // With max_line_ 10 the buffer stops at 11 bytes, room for ten and a line feed; eleven without
    // one fail here.
    if (end_ - start_ > max_line_)
      return Fail(Error(Sprintf("line longer than %d bytes", max_line_)).WithKind(kLineTooLongKind));
    if (start_ == end_) {
      start_ = scan_ = end_ = 0;
    } else if (end_ == cap_ && start_ > 0) {
      std::memmove(buf_.get(), buf_.get() + start_, end_ - start_);
      end_ -= start_;
      scan_ = end_;
      start_ = 0;
    }
    if (end_ == cap_) {
      // A full buffer holding one unfinished line: grow, up to the line limit.
      size_t grown = std::min(cap_ * 2, max_line_ + 1);
      auto bigger = std::make_unique_for_overwrite<char[]>(grown);
      std::memcpy(bigger.get(), buf_.get(), end_);
      buf_ = std::move(bigger);
      cap_ = grown;
    }
    auto got = conn_.Read(buf_.get() + end_, cap_ - end_);
    if (!got) return Fail(got.error());
    if (*got == 0) return std::optional<std::string_view>();
    end_ += *got;
  }
}

}  // namespace orlix::ipc
