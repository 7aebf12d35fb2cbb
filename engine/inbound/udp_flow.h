#pragma once
// The start of an inbound's UDP flow: what its first datagrams show, when
// the inbound sniffs them, decides the outbound routing picks for it. Then
// the flow's datagrams are sent on in the order they came.

#include <chrono>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "engine/inbound/inbound.h"

namespace orlix::engine {

// How long a new flow's first datagrams may wait for the rest of a
// ClientHello: a client sends all of it at once.
inline constexpr std::chrono::milliseconds kUdpSniffWait{300};

// The datagrams of a flow that wait for its outbound, and what wakes the
// flow's sender for each new one and for the flow's end.
struct UdpFlowQueue {
  explicit UdpFlowQueue(const asio::any_io_executor& ex) : arrived(ex) {}
  // Queues a copy of `datagram`; it is dropped while `limit` wait already.
  void Push(std::span<const uint8_t> datagram, size_t limit);
  // Ends the flow: what waits is dropped, as a closed flow sends nothing.
  void Close();

  std::deque<std::vector<uint8_t>> pending;
  asio::steady_timer arrived;  // cancelled for each datagram put in `pending` and on Close
  bool closed = false;
};

// Opens the outbound of a new UDP flow to `destination`. When the inbound
// sniffs "quic", it first waits, at most kUdpSniffWait, until the datagrams
// in `queue` hold a whole ClientHello or show they cannot; a wake-up without
// a new datagram means the flow is ending and stops the wait. The queue is
// only read: sending it is SendQueued's.
awaitable<std::unique_ptr<PacketConn>> OpenUdpFlow(Dispatcher& dispatcher, const InboundConfig& inbound,
                                                   udp::endpoint client, const Destination& destination,
                                                   UdpFlowQueue& queue);

// Sends each datagram of `queue` through `conn` to `destination`, waiting
// for more while it is empty, until the queue is closed.
awaitable<void> SendQueued(UdpFlowQueue& queue, PacketConn& conn, const Destination& destination);

}  // namespace orlix::engine
