// Feeds arbitrary bytes, as a server would send them, to the parsers of
// addresses, WebSocket frame headers and VMess answers.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/protocols/address_codec.h"
#include "engine/protocols/vmess_codec.h"
#include "engine/transport/websocket_frame.h"

using namespace orlix::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  bool complete = false;
  (void)protocols::ParseSocksAddress(in, &complete);
  (void)protocols::ParsePortFirstAddress(in);
  (void)transport::ws::ParseFrameHeader(in);
  static const protocols::vmess::SessionKeys keys{};
  if (size >= protocols::vmess::kResponseLengthSize) {
    (void)protocols::vmess::OpenResponseLength(keys, in.first(protocols::vmess::kResponseLengthSize));
  }
  std::vector<uint8_t> copy(data, data + size);
  (void)protocols::vmess::OpenResponseHeader(keys, copy);
  return 0;
}
