#pragma once
// The SOCKS and HTTP inbounds: they read a client's request, answer it and
// hand the flow to the dispatcher, which routes it and relays it.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "engine/config/config.h"
#include "engine/core/outbound.h"
#include "engine/core/stream.h"
#include "engine/inbound/sniff.h"
#include "engine/runtime/runtime.h"

namespace orlix::engine {

inline constexpr std::chrono::seconds kHandshakeTimeout{8};
// A UDP flow without a datagram either way for this long is closed.
inline constexpr std::chrono::seconds kUdpIdleTimeout{60};

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  // Routes a TCP flow to an outbound and relays it until it ends. `contacted`
  // is the address the client's socket is connected to: our listener, or for
  // a TUN flow the destination. `first` are bytes the client sent already
  // that belong to the flow.
  virtual awaitable<void> RelayStream(Worker& worker, const InboundConfig& inbound, tcp::endpoint client,
                                      tcp::endpoint contacted, std::unique_ptr<Stream> stream, Destination destination,
                                      std::vector<uint8_t> first) = 0;
  // A packet flow to `destination` through the outbound routing picks. When
  // the flow's first datagrams were sniffed, routing also sees the protocol
  // and name they showed; `sniffed` is empty otherwise.
  virtual awaitable<std::unique_ptr<PacketConn>> OpenPacket(const InboundConfig& inbound, udp::endpoint client,
                                                            const Destination& destination,
                                                            const Sniffed& sniffed) = 0;
};

// `clock` times the idle UDP flows of an association.
awaitable<void> ServeSocks(Worker& worker, tcp::socket socket, const InboundConfig& config, Dispatcher& dispatcher,
                           Clock& clock);
awaitable<void> ServeHttp(Worker& worker, tcp::socket socket, const InboundConfig& config, Dispatcher& dispatcher);

}  // namespace orlix::engine
