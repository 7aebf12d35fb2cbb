#include "engine/inbound/udp_flow.h"

#include "engine/inbound/quic_sniff.h"

namespace orlix::engine {
namespace {

awaitable<Sniffed> sniffQuic(const std::deque<std::vector<uint8_t>>& pending, asio::steady_timer& arrived) {
  QuicSniffer sniffer;
  Sniffed result{Sniffed::Status::kNeedMore, {}, {}};
  Sniffed nothing;
  size_t seen = 0;
  auto deadline = asio::steady_timer::clock_type::now() + kUdpSniffWait;
  while (true) {
    while (seen < pending.size() && result.status == Sniffed::Status::kNeedMore) result = sniffer.Add(pending[seen++]);
    if (result.status != Sniffed::Status::kNeedMore) co_return result;
    arrived.expires_at(deadline);
    boost::system::error_code ec;
    co_await arrived.async_wait(asio::redirect_error(use_awaitable, ec));
    // Timed out, or woken by the flow's end: not a whole ClientHello.
    if (!ec || pending.size() <= seen) co_return nothing;
  }
}

}  // namespace

awaitable<std::unique_ptr<PacketConn>> OpenUdpFlow(Dispatcher& dispatcher, const InboundConfig& inbound,
                                                   udp::endpoint client, const Destination& destination,
                                                   const std::deque<std::vector<uint8_t>>& pending,
                                                   asio::steady_timer& arrived) {
  const SniffingConfig& s = inbound.sniffing;
  Sniffed sniffed;
  if (s.enabled && s.quic) sniffed = co_await sniffQuic(pending, arrived);
  if (sniffed.status != Sniffed::Status::kOk) sniffed = {};
  co_return co_await dispatcher.OpenPacket(inbound, client, destination, sniffed);
}

}  // namespace orlix::engine
