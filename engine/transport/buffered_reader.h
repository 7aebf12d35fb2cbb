#pragma once
// Reads a server's stream in large pieces and hands out exact-size views, so
// that framed protocols parse headers and chunks without a read per field.
// Views stay valid until the next call.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/stream.h"

namespace orlix::engine::transport {

class BufferedReader {
 public:
  // `capacity` bounds the largest piece Exactly() can return.
  BufferedReader(Stream& inner, size_t capacity);

  // Exactly n bytes; throws a protocol error if the stream ends first.
  awaitable<std::span<uint8_t>> Exactly(size_t n);
  // Exactly n bytes if they are buffered already; never reads.
  std::optional<std::span<uint8_t>> TryExactly(size_t n);
  // Whatever is buffered, or one read's worth if nothing is; empty at the
  // end of the stream.
  awaitable<std::span<uint8_t>> Some(size_t max);
  // True at a clean end of stream with nothing buffered.
  awaitable<bool> AtEnd();
  // Reads up to and including `delim` (at most `max` bytes).
  awaitable<std::span<uint8_t>> Until(std::span<const uint8_t> delim, size_t max);
  size_t Buffered() const { return end_ - begin_; }
  // Completes when a read would not block: at once with bytes buffered,
  // else when the inner stream is readable. The storage is given back while
  // waiting, so quiet connections hold none.
  awaitable<void> WaitReadable();

 private:
  awaitable<bool> Fill();
  void Allocate();
  Stream& inner_;
  size_t capacity_;
  std::vector<uint8_t> buf_;
  size_t begin_ = 0, end_ = 0;
};

// The error thrown when a server breaks its protocol (garbage, bad tags,
// a stream that ends inside a frame). `what` is one line.
[[noreturn]] void ThrowProtocolError(const std::string& what);

}  // namespace orlix::engine::transport
