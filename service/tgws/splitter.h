#pragma once
// Cutting the client's byte stream into whole MTProto transport packets, so
// that every WebSocket message towards Telegram carries packets only.

#include <cstdint>
#include <optional>
#include <vector>

#include "common/error.h"
#include "service/tgws/obfuscation.h"

namespace orlix::tgws {

// The largest packet that is framed (and the largest WebSocket message). A
// longer length word is treated as unframeable, so a hostile length never
// makes the proxy buffer more than this.
inline constexpr size_t kMaxPacket = 0x1000000;

class Splitter {
 public:
  explicit Splitter(uint32_t proto) : proto_(proto) {}

  // `ciph` is a chunk in its upstream-encrypted form, `plain` the same chunk
  // decrypted. Returns the pieces to send, each a whole number of packets or
  // (once framing has failed) a pass-through remainder.
  std::vector<Bytes> split(ByteView ciph, ByteView plain);
  // The pending upstream-encrypted bytes (none or one piece); empties both buffers.
  std::vector<Bytes> flush();
  bool disabled() const { return disabled_; }

 private:
  struct Next {
    enum Kind { kPacket, kWait, kUnframeable } kind;
    size_t length = 0;
  };
  // The packet starting at `p` (decrypted), `avail` bytes from there on.
  Next next(const uint8_t* p, size_t avail) const;

  uint32_t proto_;
  Bytes ciph_;
  Bytes plain_;
  bool disabled_ = false;
};

// The payload length of a padded-intermediate packet without its padding,
// from its length word's value `L` (top bit cleared) and its payload.
uint32_t unpad(uint32_t L, ByteView payload);

// The client side of the padded bridge: decrypted client bytes in, whole
// intermediate packets (length word and payload, still plain) out.
class Unpadder {
 public:
  // Fails when a packet announces more than kMaxPacket bytes.
  Result<std::vector<Bytes>> feed(ByteView plain);

 private:
  Bytes buf_;
};

}  // namespace orlix::tgws
