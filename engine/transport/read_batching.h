#pragma once
// Fewer wake-ups for a connection in bulk from a sender of small records.
// Each kWindow of bytes received decides anew: a connection whose records
// were smaller than kSmallRecord on average, and whose reads brought less
// than kBatch each (the kernel gathered nothing for it), is in bulk for the
// next window, and stays while the records stay small. In bulk each read
// first pauses for kPause, and the socket's
// receive low watermark asks the kernel to wake the reader only once kBatch
// bytes wait (bulk needs a platform with the option). A check every kGuard
// lowers the mark again after a period without a read, so the tail of a
// transfer waits at most about two periods, and a connection that does not
// stream waits so at most once per window.
//
// A server that writes small records, each in its own segment (v2ray writes
// 2 KiB a record), otherwise wakes the reader for every few kilobytes, and
// on a fast path those wake-ups cost both ends more than the data does. The
// pause is for the sender: a reader that takes the data the moment it is
// there keeps the window wide open, so each small record goes out alone and
// comes back acknowledged every other segment (the kernel does so while the
// mark is not yet met). Data that gathers for a moment is taken and
// acknowledged in fewer, larger steps, much as a network card's interrupt
// moderation does it: against a v2ray server on loopback the server spent
// about a tenth less CPU per byte and downloads ran about a quarter faster.
// A sender of full records wakes the reader for 16 KiB and more each time
// already; pausing it only idles the path (it halved such a download).

#include <chrono>
#include <cstddef>
#include <memory>

#include "engine/core/asio.h"

namespace orlix::engine::transport {

class ReadBatching {
 public:
  static constexpr size_t kWindow = 1 << 20;
  static constexpr size_t kSmallRecord = 8 * 1024;
  static constexpr int kBatch = 64 * 1024;
  static constexpr std::chrono::milliseconds kGuard{1};
  static constexpr std::chrono::microseconds kPause{300};

  explicit ReadBatching(tcp::socket& socket);
  ~ReadBatching();
  ReadBatching(const ReadBatching&) = delete;
  ReadBatching& operator=(const ReadBatching&) = delete;

  // After every record taken from what was received: its size on the wire.
  void Record(size_t size);
  // After every read from the socket.
  void Received(size_t n);
  // While true, a read should await Gather first: a read tried at once
  // would take the few bytes there are and defeat the watermark.
  bool Bulk() const;
  // The pause, then readiness; the wait's fault (the socket closed, say).
  awaitable<boost::system::error_code> Gather();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace orlix::engine::transport
