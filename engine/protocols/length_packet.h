#pragma once
// UDP of one destination inside a proxy stream, each datagram behind a
// 2-byte big-endian length (VLESS without a packet encoding).

#include <memory>

#include "engine/core/stream.h"

namespace orlix::engine::protocols {

std::unique_ptr<PacketConn> NewLengthPacketConn(std::unique_ptr<Stream> stream, const Destination& destination);

}  // namespace orlix::engine::protocols
