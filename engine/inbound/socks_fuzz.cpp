/*
 * Runs one arbitrary input through the four SOCKS parsers and traps when an accepted message
 * claims to reach past the input; ending exactly at its last byte is allowed.
 */
#include <cstddef>
#include <cstdint>

#include "engine/inbound/socks_codec.h"

using namespace orlix::engine::socks;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  size_t used = 0;
  Greeting g;
  if (ParseGreeting(in, g, used) == Parse::kOk && used > size) __builtin_trap();
  Credentials c;
  if (ParseCredentials(in, c, used) == Parse::kOk && used > size) __builtin_trap();
  Request r;
  if (ParseRequest(in, r, used) == Parse::kOk && used > size) __builtin_trap();
  UdpDatagram d;
  if (ParseUdpDatagram(in, d) == Parse::kOk && d.payload_offset > size) __builtin_trap();
  return 0;
}
