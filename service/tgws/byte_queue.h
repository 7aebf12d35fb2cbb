#pragma once
// Bytes received but not consumed yet, in one contiguous buffer that is
// filled in place (a socket reads straight into it) and only compacted when
// the room at its end runs out.

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace orlix::tgws {

class ByteQueue {
 public:
  // Room for at least `min` more bytes; fill some of it, then Commit them.
  std::span<uint8_t> Space(size_t min) {
    if (start_ == end_) start_ = end_ = 0;
    if (buf_.size() - end_ < min) {
      if (start_ > 0) {
        std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
      }
      if (buf_.size() - end_ < min) buf_.resize(end_ + min);
    }
    return std::span(buf_).subspan(end_);
  }
  void Commit(size_t n) { end_ += n; }
  void Append(std::span<const uint8_t> data) {
    auto room = Space(data.size());
    std::memcpy(room.data(), data.data(), data.size());
    Commit(data.size());
  }
  // The bytes not consumed yet.
  std::span<uint8_t> Data() { return std::span(buf_).subspan(start_, end_ - start_); }
  void Consume(size_t n) { start_ += n; }
  void Clear() { start_ = end_ = 0; }
  bool Empty() const { return start_ == end_; }
  size_t Size() const { return end_ - start_; }

 private:
  std::vector<uint8_t> buf_;
  size_t start_ = 0;
  size_t end_ = 0;
};

}  // namespace orlix::tgws
