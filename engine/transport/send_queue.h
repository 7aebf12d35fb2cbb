#pragma once
// Bytes on their way to a connection's socket. Both directions add to it
// (the data written, and the answers reading produces: key updates, tickets),
// and it is sent one flush at a time. Its memory goes once it is sent, so a
// quiet connection holds none.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/core/asio.h"

namespace orlix::engine::transport {

class SendQueue {
 public:
  explicit SendQueue(tcp::socket& socket);

  // Room for `n` more bytes at the end. It is not zero-filled: the caller
  // writes every byte.
  uint8_t* Append(size_t n);
  // Room for `n` more bytes, so that the next Appends within it keep the
  // pointers the earlier ones returned.
  void Reserve(size_t n);
  bool Empty() const { return size_ == 0; }
  size_t Size() const { return size_; }
  // For a reader whose reading queued answers: true when it should flush
  // them itself. A flush under way takes them along, and waiting for that
  // one would stall reading until the peer reads what the writer sends.
  bool ReaderMustFlush() const { return size_ > 0 && !flushing_; }

  // Sends what is queued, and what is added meanwhile. A second caller waits
  // for the first and then sends what is left; it fails once the socket is
  // closed.
  awaitable<void> Flush();
  // Wakes the callers waiting for a flush, after the socket was closed.
  void Cancel() { flushed_.cancel(); }

 private:
  tcp::socket& socket_;
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0, capacity_ = 0;
  asio::steady_timer flushed_;
  bool flushing_ = false;
};

}  // namespace orlix::engine::transport
