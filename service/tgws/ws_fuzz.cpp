// Whatever a WebSocket server may send, in reads of any size.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "service/tgws/frame.h"

using namespace orlix::tgws;

// Runs the reader until it reports an error or the input is used up; a message longer than
// kMaxMessage traps.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MessageReader r;
  ByteView in(data, size);
  while (true) {
    auto ev = r.Next();
    if (!ev) return 0;
    if (ev->kind != MessageReader::Event::kNeedMore) {
      if (ev->payload.size() > kMaxMessage) __builtin_trap();
      continue;
    }
    if (in.empty()) return 0;
    // The next byte sets the read size, 1 to 61: 130 gives 9, cut to what is left.
    size_t n = std::min<size_t>(in.size(), 1 + in[0] % 61);
    r.Feed(in.first(n));
    in = in.subspan(n);
  }
}
