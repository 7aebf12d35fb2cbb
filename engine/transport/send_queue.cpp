/*
 * Collects outgoing bytes in one growing block and writes them to the socket, with flushing_
 * letting one flush run at a time.
 */
#include "engine/transport/send_queue.h"

#include <boost/asio/write.hpp>

#include <algorithm>
#include <cstring>
#include <utility>

namespace orlix::engine::transport {

SendQueue::SendQueue(tcp::socket& socket) : socket_(socket), flushed_(socket.get_executor()) {
  // The timer never expires; it serves as a signal that cancel() raises to wake waiting flushes.
  flushed_.expires_at(asio::steady_timer::time_point::max());
}

void SendQueue::Reserve(size_t n) {
  if (size_ + n <= capacity_) return;
  // Doubling keeps repeated appends cheap: size 90, capacity 100 and n 20 give 200. Growing
  // invalidates pointers from earlier Appends.
  size_t capacity = std::max(size_ + n, 2 * capacity_);
  auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
  data_ = std::move(grown);
  capacity_ = capacity;
}

uint8_t* SendQueue::Append(size_t n) {
  Reserve(n);
  uint8_t* at = data_.get() + size_;
  size_ += n;
  return at;
}

awaitable<void> SendQueue::Flush() {
  while (flushing_) {
    boost::system::error_code ec;
    co_await flushed_.async_wait(asio::redirect_error(use_awaitable, ec));
    if (!socket_.is_open()) throw boost::system::system_error(asio::error::operation_aborted);
  }
  if (Empty()) co_return;
  flushing_ = true;
  try {
    while (!Empty()) {
      // The other direction may add bytes meanwhile: they go in the next round.
      std::unique_ptr<uint8_t[]> sending = std::exchange(data_, nullptr);
      size_t size = std::exchange(size_, 0);
      // The block now belongs to the write, so the next Append must allocate a new one.
      capacity_ = 0;
      co_await asio::async_write(socket_, asio::buffer(sending.get(), size), use_awaitable);
    }
  } catch (...) {
    // Cleared before the wake-up, or the waiters would go back to waiting.
    flushing_ = false;
    flushed_.cancel();
    throw;
  }
  flushing_ = false;
  flushed_.cancel();
}

}  // namespace orlix::engine::transport
