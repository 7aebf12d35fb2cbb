#pragma once
// The start of an inbound's UDP flow: what its first datagrams show, when
// the inbound sniffs them, decides the outbound routing picks for it.

#include <chrono>
#include <deque>
#include <memory>
#include <vector>

#include "engine/inbound/inbound.h"

namespace orlix::engine {

// How long a new flow's first datagrams may wait for the rest of a
// ClientHello: a client sends all of it at once.
inline constexpr std::chrono::milliseconds kUdpSniffWait{300};

// Opens the outbound of a new UDP flow to `destination`. When the inbound
// sniffs "quic", it first waits, at most kUdpSniffWait, until the datagrams
// in `pending` hold a whole ClientHello or show they cannot. The inbound
// appends each datagram of the flow to `pending` and cancels `arrived`; a
// wake-up without a new datagram means the flow is ending and stops the
// wait. `pending` is only read: sending it stays with the inbound.
awaitable<std::unique_ptr<PacketConn>> OpenUdpFlow(Dispatcher& dispatcher, const InboundConfig& inbound,
                                                   udp::endpoint client, const Destination& destination,
                                                   const std::deque<std::vector<uint8_t>>& pending,
                                                   asio::steady_timer& arrived);

}  // namespace orlix::engine
