#pragma once
// What the stack sends while it takes in one batch of packets from the
// device, written in order once the batch is done. A bare acknowledgement
// that a later one of the same connection in the batch moves past is left
// out: the later one says everything it said, and the system has one packet
// fewer to take in. Repeated acknowledgements of the same byte are kept, as
// they ask the sender to retransmit.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace orlix::engine::tun {

class OutputBatch {
 public:
  void Add(std::span<const uint8_t> packet);
  // Hands every packet kept to `write`, in the order added, and empties the batch.
  void Flush(const std::function<void(std::span<const uint8_t>)>& write);

 private:
  struct Entry {
    size_t offset;
    size_t size;
  };
  std::vector<uint8_t> bytes_;
  std::vector<Entry> entries_;
};

}  // namespace orlix::engine::tun
