// The client's first packet and the byte stream after it: the handshake
// parser, the splitter of every framing and the padded re-framing.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "service/tgws/byte_queue.h"
#include "service/tgws/obfuscation.h"
#include "service/tgws/splitter.h"

using namespace orlix::tgws;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 65) return 0;
  const Secret secret{};
  (void)parseHandshake(ByteView(data, 64), secret);

  static constexpr uint32_t kProtos[] = {kProtoAbridged, kProtoIntermediate, kProtoPadded, 0};
  Splitter s(kProtos[data[64] % 4]);
  ByteQueue split, padded;
  ByteView rest(data + 65, size - 65);
  // Reads of varying sizes, taken from the input itself.
  size_t total = 0, seen = 0;
  while (!rest.empty()) {
    size_t n = std::min<size_t>(rest.size(), 1 + rest[0] % 97);
    ByteView chunk = rest.first(n);
    split.Append(chunk);
    while (size_t piece = s.next(split.Data())) {
      if (piece > split.Size()) __builtin_trap();
      total += piece;
      split.Consume(piece);
    }
    padded.Append(chunk);
    while (true) {
      auto p = nextPadded(padded.Data());
      if (!p) {
        padded.Clear();
        break;
      }
      if (!*p) break;
      if ((*p)->consumed > padded.Size() || 4 + (*p)->length > (*p)->consumed) __builtin_trap();
      padded.Consume((*p)->consumed);
    }
    seen += n;
    rest = rest.subspan(n);
  }
  if (total + split.Size() != seen) __builtin_trap();  // the splitter never loses or adds bytes
  return 0;
}
