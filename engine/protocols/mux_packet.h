#pragma once
// UDP carried as Mux.Cool frames inside one proxy stream (the "xudp" packet
// encoding): a New frame opens the session with the first datagram, Keep
// frames carry the others, each with its own address.

#include <memory>

#include "engine/core/stream.h"

namespace orlix::engine::protocols {

std::unique_ptr<PacketConn> NewMuxPacketConn(std::unique_ptr<Stream> stream, const Destination& first);

// The frame of one datagram from the client (exposed for tests).
void AppendMuxFrame(std::vector<uint8_t>& out, bool first, const Destination& to, std::span<const uint8_t> datagram);

}  // namespace orlix::engine::protocols
