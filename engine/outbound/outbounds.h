#pragma once
// The engine's own outbounds: freedom (straight to the destination, through
// the bound interface), blackhole (drops everything) and dns (answers DNS
// queries with the engine's resolver).

#include <memory>
#include <string>

#include "engine/config/config.h"
#include "engine/core/outbound.h"
#include "engine/dns/resolver.h"

namespace orlix::engine {

// `resolver` must outlive the outbound.
std::unique_ptr<Outbound> NewFreedom(const OutboundConfig& config, Resolver& resolver);
std::unique_ptr<Outbound> NewBlackhole(const OutboundConfig& config);
std::unique_ptr<Outbound> NewDnsOutbound(const OutboundConfig& config, Resolver& resolver);

// A UDP socket as a PacketConn: datagrams to any destination, domains
// resolved by `resolve` (once per name).
using ResolveFn = std::function<awaitable<std::vector<boost::asio::ip::address>>(const Address&)>;
std::unique_ptr<PacketConn> NewUdpPacketConn(udp::socket socket, ResolveFn resolve);

}  // namespace orlix::engine
