#pragma once
// The data path of an instance, inbound -> dispatcher -> outbound: a listener
// accepts a connection and hands it to the SOCKS or HTTP inbound; the inbound
// (or the TUN inbound, or the resolver for the engine's own queries) gives the
// flow here, where it is sniffed, routed, written to the access log, dialled
// through the outbound routing picked and relayed, its bytes counted for that
// outbound. The instance builds the parts and owns the lifecycle around them.

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "engine/core/outbound.h"
#include "engine/dns/resolver.h"
#include "engine/inbound/inbound.h"
#include "engine/log/error_log.h"
#include "engine/router/router.h"
#include "engine/runtime/relay.h"
#include "engine/runtime/runtime.h"

namespace orlix::engine {

// One outbound of the table routing indexes, with its traffic counters.
struct CountedOutbound {
  std::unique_ptr<Outbound> outbound;
  RelayCounters counters;
  bool answers_dns = false;  // the "dns" outbound, which the resolver's own queries must not reach
};

class RoutingDispatcher final : public Dispatcher {
 public:
  // `outbounds` is the configuration's table in its order (routing's 0 is
  // the first); without `router` every flow takes the first. `clock` times
  // the idle UDP flows of SOCKS associations. The references outlive this.
  RoutingDispatcher(std::vector<CountedOutbound> outbounds, std::optional<Router> router, Resolver& resolver,
                    Runtime& runtime, ErrorLog& log, ErrorLog& access, Clock& clock);

  awaitable<void> RelayStream(Worker& worker, const InboundConfig& inbound, tcp::endpoint client,
                              tcp::endpoint contacted, std::unique_ptr<Stream> stream, Destination destination,
                              std::vector<uint8_t> first) override;
  // A sniffed name routes the flow; its datagrams still go to the address.
  awaitable<std::unique_ptr<PacketConn>> OpenPacket(const InboundConfig& inbound, udp::endpoint client,
                                                    const Destination& destination, const Sniffed& sniffed) override;

  // A flow of the resolver's own queries to a DNS server, routed as the
  // engine's internal inbound (tag "").
  awaitable<std::unique_ptr<PacketConn>> OpenResolverPacket(const Destination& server);

  // Accepts connections on `acceptor` (on worker 0) and serves each on the
  // next worker with the inbound's protocol, until the instance closes.
  awaitable<void> Accept(tcp::acceptor& acceptor, const InboundConfig& inbound);

  // The first outbound of the table (the one the instance's own dials take).
  Outbound& First() { return *outbounds_[0].outbound; }

 private:
  awaitable<size_t> route(RouteInput& in);

  std::vector<CountedOutbound> outbounds_;
  std::optional<Router> router_;
  Resolver& resolver_;
  Runtime& runtime_;
  ErrorLog& log_;
  ErrorLog& access_;
  Clock& clock_;
  InboundConfig internal_;
};

// The one line a failed flow or dial reports: the system's text for a
// socket error, the exception's own otherwise.
std::string FlowErrorText(const std::exception& e);

}  // namespace orlix::engine
