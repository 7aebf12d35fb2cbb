/*
 * Decides when a UDP flow's outbound is opened, then drains the flow's queue into it. OpenUdpFlow
 * may first let sniffQuic read the queue without removing anything; SendQueued then takes the
 * datagrams from the front. The queue has no lock, so whoever fills it must not run at the same
 * time as these coroutines.
 */
#include "engine/inbound/udp_flow.h"

#include "engine/inbound/quic_sniff.h"

namespace orlix::engine {
namespace {

awaitable<Sniffed> sniffQuic(UdpFlowQueue& queue) {
  const std::deque<std::vector<uint8_t>>& pending = queue.pending;
  QuicSniffer sniffer;
  Sniffed result{Sniffed::Status::kNeedMore, {}, {}};
  Sniffed nothing;
  size_t seen = 0;
  // Set once, so that later datagrams do not extend the wait.
  auto deadline = asio::steady_timer::clock_type::now() + kUdpSniffWait;
  while (true) {
    while (seen < pending.size() && result.status == Sniffed::Status::kNeedMore) result = sniffer.Add(pending[seen++]);
    if (result.status != Sniffed::Status::kNeedMore) co_return result;
    queue.arrived.expires_at(deadline);
    boost::system::error_code ec;
    // A cancelled wait sets `ec`, which here means a wake-up; no error means the deadline passed.
    co_await queue.arrived.async_wait(asio::redirect_error(use_awaitable, ec));
    // Timed out, or woken by the flow's end: not a whole ClientHello.
    if (!ec || pending.size() <= seen) co_return nothing;
  }
}

}  // namespace

void UdpFlowQueue::Push(std::span<const uint8_t> datagram, size_t limit) {
  if (pending.size() >= limit) return;
  pending.emplace_back(datagram.begin(), datagram.end());
  arrived.cancel();
}

void UdpFlowQueue::Close() {
  closed = true;
  pending.clear();
  arrived.cancel();
}

awaitable<std::unique_ptr<PacketConn>> OpenUdpFlow(Dispatcher& dispatcher, const InboundConfig& inbound,
                                                   udp::endpoint client, const Destination& destination,
                                                   UdpFlowQueue& queue) {
  const SniffingConfig& s = inbound.sniffing;
  Sniffed sniffed;
  if (s.enabled && s.quic) sniffed = co_await sniffQuic(queue);
  if (sniffed.status != Sniffed::Status::kOk) sniffed = {};
  co_return co_await dispatcher.OpenPacket(inbound, client, destination, sniffed);
}

awaitable<void> SendQueued(UdpFlowQueue& queue, PacketConn& conn, const Destination& destination) {
  while (!queue.closed) {
    if (queue.pending.empty()) {
      // This wait does not expire in practice: a cancel by Push or Close ends it, and the loop
      // then looks at the queue again.
      queue.arrived.expires_at(asio::steady_timer::time_point::max());
      boost::system::error_code ec;
      co_await queue.arrived.async_wait(asio::redirect_error(use_awaitable, ec));
      continue;
    }
    // Taken out before the send, since Push or Close may change the deque while SendTo is
    // suspended.
    std::vector<uint8_t> datagram = std::move(queue.pending.front());
    queue.pending.pop_front();
    co_await conn.SendTo(datagram, destination);
  }
}

}  // namespace orlix::engine
