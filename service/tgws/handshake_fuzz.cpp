// The client's first packet and the byte stream after it: the handshake
// parser, the splitter of every framing and the padded re-framing.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "service/tgws/obfuscation.h"
#include "service/tgws/splitter.h"

using namespace orlix::tgws;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 65) return 0;
  const Secret secret{};
  (void)parseHandshake(ByteView(data, 64), secret);

  static constexpr uint32_t kProtos[] = {kProtoAbridged, kProtoIntermediate, kProtoPadded, 0};
  Splitter s(kProtos[data[64] % 4]);
  Unpadder u;
  ByteView rest(data + 65, size - 65);
  // Reads of varying sizes, taken from the input itself.
  size_t total = 0, seen = 0;
  while (!rest.empty()) {
    size_t n = std::min<size_t>(rest.size(), 1 + rest[0] % 97);
    ByteView chunk = rest.first(n);
    for (const auto& p : s.split(chunk, chunk)) total += p.size();
    if (!u.feed(chunk)) u = Unpadder();
    seen += n;
    rest = rest.subspan(n);
  }
  for (const auto& p : s.flush()) total += p.size();
  if (total != seen) __builtin_trap();  // the splitter never loses or adds bytes
  return 0;
}
