#pragma once
// Cutting the client's byte stream into whole MTProto transport packets, so
// that every WebSocket message towards Telegram carries packets only. Both
// cutters work on the decrypted bytes not sent yet, where they lie, and say
// how much of their start makes the next message; the caller encrypts those
// bytes for Telegram as it frames them.

#include <cstdint>
#include <optional>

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

  // How many bytes at the start of `pending` make the next piece to send: a
  // whole packet, or (once framing has failed) all of them; 0 while the
  // packet is still incomplete.
  size_t next(ByteView pending);
  bool disabled() const { return disabled_; }

 private:
  uint32_t proto_;
  bool disabled_ = false;
};

// The payload length of a padded-intermediate packet without its padding,
// from its length word's value `L` (top bit cleared) and its payload.
uint32_t unpad(uint32_t L, ByteView payload);

// The client side of the padded bridge: the next padded packet at the start
// of the decrypted client bytes, to be sent on as an intermediate packet.
struct PaddedPacket {
  size_t consumed;  // bytes of `pending` it takes, padding included
  uint32_t word;    // the new length word (quick-acknowledgement bit kept)
  uint32_t length;  // payload bytes sent on: the first `length` after the old word
};
// nullopt while the packet is incomplete; fails when it announces more than
// kMaxPacket bytes.
Result<std::optional<PaddedPacket>> nextPadded(ByteView pending);

}  // namespace orlix::tgws
