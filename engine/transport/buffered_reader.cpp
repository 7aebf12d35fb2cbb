/*
 * Buffers an inner stream and returns views into that buffer instead of copies. Bytes from begin_
 * to end_ are received but not yet handed out; taking a view only advances begin_, and Fill adds
 * at end_. Fill and the methods that need a contiguous piece may slide the unread bytes to the
 * front, which overwrites earlier views.
 */
#include "engine/transport/buffered_reader.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>


namespace orlix::engine::transport {

void ThrowProtocolError(const std::string& what) {
  throw std::runtime_error(what);
}

BufferedReader::BufferedReader(Stream& inner, size_t capacity) : inner_(inner), capacity_(capacity) {}

void BufferedReader::Allocate() {
  if (buf_.empty()) buf_.resize(capacity_);
}

awaitable<void> BufferedReader::WaitReadable() {
  if (begin_ != end_) co_return;
  begin_ = end_ = 0;
  // Swapping with an empty vector frees the memory, which clear() would not; Allocate sees the
  // empty buffer and restores it.
  std::vector<uint8_t>().swap(buf_);
  co_await inner_.WaitReadable();
}

// Callers make sure there is room: either nothing is unread, or the buffer has space before begin_
// or after end_.
awaitable<bool> BufferedReader::Fill() {
  Allocate();
  if (begin_ == end_) {
    begin_ = end_ = 0;
  } else if (end_ == buf_.size()) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  size_t n = co_await inner_.ReadSome(std::span<uint8_t>(buf_.data() + end_, buf_.size() - end_));
  end_ += n;
  co_return n > 0;
}

awaitable<std::span<uint8_t>> BufferedReader::Exactly(size_t n) {
  Allocate();
  if (n > buf_.size()) ThrowProtocolError("frame of " + std::to_string(n) + " bytes is too large");
  // With 100 bytes of storage, begin_ 90, end_ 95 and n 20, only 10 fit behind begin_, so the 5
  // unread bytes move to the front first.
  if (buf_.size() - begin_ < n) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  while (end_ - begin_ < n) {
    if (!co_await Fill()) ThrowProtocolError("connection closed inside a frame");
  }
  std::span<uint8_t> out(buf_.data() + begin_, n);
  begin_ += n;
  co_return out;
}

std::optional<std::span<uint8_t>> BufferedReader::TryExactly(size_t n) {
  if (end_ - begin_ < n) return std::nullopt;
  std::span<uint8_t> out(buf_.data() + begin_, n);
  begin_ += n;
  return out;
}

awaitable<std::span<uint8_t>> BufferedReader::Some(size_t max) {
  if (begin_ == end_ && !co_await Fill()) co_return std::span<uint8_t>();
  size_t n = std::min(max, end_ - begin_);
  std::span<uint8_t> out(buf_.data() + begin_, n);
  begin_ += n;
  co_return out;
}

awaitable<bool> BufferedReader::AtEnd() {
  if (begin_ != end_) co_return false;
  // Bytes this read brings in stay buffered for the next call.
  co_return !co_await Fill();
}

awaitable<std::span<uint8_t>> BufferedReader::Until(std::span<const uint8_t> delim, size_t max) {
  Allocate();
  size_t scanned = 0;
  for (;;) {
    auto start = buf_.begin() + static_cast<ptrdiff_t>(begin_);
    auto stop = buf_.begin() + static_cast<ptrdiff_t>(end_);
    auto from = start + static_cast<ptrdiff_t>(scanned);
    auto it = std::search(from, stop, delim.begin(), delim.end());
    if (it != stop) {
      size_t n = static_cast<size_t>(it - start) + delim.size();
      if (n > max) break;
      std::span<uint8_t> out(buf_.data() + begin_, n);
      begin_ += n;
      co_return out;
    }
    size_t have = end_ - begin_;
    if (have >= max) break;
    // The delimiter may straddle two reads: with 4 bytes of it and 10 buffered, the next search
    // starts at 7, rescanning the last 3. The offset counts from begin_, so the slide below keeps
    // it valid.
    scanned = have >= delim.size() ? have - delim.size() + 1 : 0;
    if (begin_ > 0 && end_ == buf_.size()) {
      std::memmove(buf_.data(), buf_.data() + begin_, have);
      end_ = have;
      begin_ = 0;
    }
    // A full buffer without the delimiter ends the search even when max is larger.
    if (end_ == buf_.size()) break;
    if (!co_await Fill()) ThrowProtocolError("connection closed before the end of a header");
  }
  ThrowProtocolError("header longer than " + std::to_string(max) + " bytes");
}

}  // namespace orlix::engine::transport
