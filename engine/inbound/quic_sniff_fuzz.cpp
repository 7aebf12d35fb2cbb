#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "engine/inbound/quic_sniff.h"
#include "engine/inbound/quic_testing.h"

using namespace orlix::engine;

// The input is a mode byte and datagrams, each after a two-byte length. In
// the sealing modes every datagram is taken as the frames of an Initial and
// protected first, so that frame parsing and reassembly, which sit behind
// the packet authentication, are reached too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t mode = data[0] % 3;
  static const uint8_t kDcid[] = {1, 2, 3, 4, 5, 6, 7, 8};
  QuicSniffer sniffer;
  size_t p = 1;
  while (p + 2 <= size) {
    // Sealed frames stay within what one packet carries.
    size_t n = std::min<size_t>({static_cast<size_t>((data[p] << 8) | data[p + 1]), size - p - 2,
                                 mode == 0 ? size : size_t{4096}});
    std::span<const uint8_t> chunk(data + p + 2, n);
    p += 2 + n;
    Sniffed s;
    if (mode == 0) {
      s = sniffer.Add(chunk);
    } else {
      auto packet = quic_testing::Initial(mode == 1 ? kQuicVersion1 : kQuicVersion2, kDcid, p, chunk);
      s = sniffer.Add(packet);
    }
    if (s.status == Sniffed::Status::kOk && s.protocol != "quic") __builtin_trap();
  }
  return 0;
}
