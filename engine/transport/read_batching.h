#pragma once
// Fewer wake-ups for a connection in bulk. Once a connection has received
// kBulkAfter bytes since it last left bulk, the socket's receive low
// watermark asks the kernel to wake its reader only once kBatch bytes wait
// (where the platform has the option). A check every kGuard lowers the mark
// again after a period without a read, so the tail of a transfer waits at
// most about two periods, and a connection that does not stream waits so at
// most once per kBulkAfter.
//
// A server that writes small records, each in its own segment, otherwise
// wakes the reader for every few kilobytes, and on a fast path those wake-ups
// cost both ends more than the data does.

#include <chrono>
#include <cstddef>
#include <memory>

#include "engine/core/asio.h"

namespace orlix::engine::transport {

class ReadBatching {
 public:
  static constexpr size_t kBulkAfter = 1 << 20;
  static constexpr int kBatch = 64 * 1024;
  static constexpr std::chrono::milliseconds kGuard{1};

  explicit ReadBatching(tcp::socket& socket);
  ~ReadBatching();
  ReadBatching(const ReadBatching&) = delete;
  ReadBatching& operator=(const ReadBatching&) = delete;

  // After every read from the socket.
  void Received(size_t n);
  // While true, a read should wait for readiness first: a read tried at once
  // would take the few bytes there are and defeat the watermark.
  bool Bulk() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace orlix::engine::transport
