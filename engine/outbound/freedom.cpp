/*
 * Sends traffic straight to its destination through a Dialer. The domain strategy decides who
 * resolves names: with kAsIs the dialer does, otherwise the engine's resolver, filtered by address
 * family. Streams resolve once at dial time, while a packet connection calls back into
 * Freedom::resolve for each new domain it sends to and caches the chosen address.
 */
#include <map>

#include "common/format.h"
#include "engine/outbound/outbounds.h"

namespace orlix::engine {
namespace {

class UdpConn final : public PacketConn {
 public:
  UdpConn(udp::socket socket, ResolveFn resolve) : socket_(std::move(socket)), resolve_(std::move(resolve)) {}

  awaitable<void> SendTo(std::span<const uint8_t> datagram, const Destination& to) override {
    udp::endpoint endpoint;
    if (to.address.IsDomain()) {
      auto it = resolved_.find(to.address.domain);
      if (it == resolved_.end()) {
        auto ips = co_await resolve_(to.address);
        boost::asio::ip::address pick;
        bool found = false;
        for (const auto& a : ips) {
          // The address must be of the socket's own family; the first match wins, and a name
          // without one fails as host_not_found.
          if (a.is_v6() == socket_.local_endpoint().address().is_v6()) {
            pick = a;
            found = true;
            break;
          }
        }
        if (!found) throw boost::system::system_error(asio::error::host_not_found);
        // Emptying the whole map keeps the cache small without tracking age. It has to come before
        // emplace, whose iterator is used below.
        if (resolved_.size() > 64) resolved_.clear();
        it = resolved_.emplace(to.address.domain, pick).first;
      }
      endpoint = udp::endpoint(it->second, to.port);
    } else {
      auto ip = to.address.ip;
      bool v6_socket = socket_.local_endpoint().address().is_v6();
      if (ip.is_v4() && v6_socket) ip = boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, ip.to_v4());
      endpoint = udp::endpoint(ip, to.port);
    }
    co_await socket_.async_send_to(asio::buffer(datagram.data(), datagram.size()), endpoint, use_awaitable);
  }

  awaitable<size_t> ReceiveFrom(std::span<uint8_t> buffer, Destination& from) override {
    udp::endpoint sender;
    size_t n = co_await socket_.async_receive_from(asio::buffer(buffer.data(), buffer.size()), sender, use_awaitable);
    auto ip = sender.address();
    // Undoes the mapping done in SendTo, so the caller sees replies come from the plain IPv4
    // address it sent to.
    if (ip.is_v6() && ip.to_v6().is_v4_mapped()) ip = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6());
    from = Destination{Address::FromIp(ip), sender.port(), Network::kUdp};
    co_return n;
  }

  void Close() override {
    boost::system::error_code ec;
    socket_.close(ec);
  }

 private:
  udp::socket socket_;
  ResolveFn resolve_;
  std::map<std::string, boost::asio::ip::address> resolved_;
};

class Freedom final : public Outbound {
 public:
  Freedom(const OutboundConfig& c, Resolver& resolver)
      : Outbound(c.tag), dialer_(c.interface), strategy_(c.domain_strategy), resolver_(resolver) {}

  awaitable<std::unique_ptr<Stream>> DialStream(const Destination& d) override {
    Address target = d.address;
    std::vector<boost::asio::ip::address> ips;
    // With kAsIs the list stays empty and the domain itself goes to ConnectTcp.
    if (target.IsDomain() && strategy_ != DomainStrategy::kAsIs) ips = co_await resolve(target);
    // Only the first address is tried; the others are not a fallback.
    if (!ips.empty()) target = Address::FromIp(ips.front());
    auto socket = co_await dialer_.ConnectTcp(target, d.port);
    co_return std::make_unique<TcpStream>(std::move(socket));
  }

  awaitable<std::unique_ptr<PacketConn>> DialPacket(const Destination& d) override {
    // A domain says nothing about the family, so it gets an IPv4 socket unless the strategy is
    // kUseIpv6.
    bool v6 = !d.address.IsDomain() ? d.address.ip.is_v6() : strategy_ == DomainStrategy::kUseIpv6;
    auto socket = co_await dialer_.OpenUdp(v6);
    // The callback captures this, so the outbound must outlive its packet connections.
    co_return NewUdpPacketConn(std::move(socket), [this](const Address& a) { return resolve(a); });
  }

 private:
  awaitable<std::vector<boost::asio::ip::address>> resolve(const Address& a) {
    if (strategy_ == DomainStrategy::kAsIs) co_return co_await dialer_.Resolve(a);
    bool v4_only = strategy_ == DomainStrategy::kUseIpv4, v6_only = strategy_ == DomainStrategy::kUseIpv6;
    auto all = co_await resolver_.Lookup(a.domain);
    std::vector<boost::asio::ip::address> out;
    // A failed lookup leaves out empty and ends in the same host_not_found as a name without
    // addresses of the wanted family. Callers therefore never get an empty list from this branch.
    if (all)
      for (const auto& ip : *all)
        if ((!v4_only || ip.is_v4()) && (!v6_only || ip.is_v6())) out.push_back(ip);
    if (out.empty()) throw boost::system::system_error(asio::error::host_not_found);
    co_return out;
  }

  Dialer dialer_;
  DomainStrategy strategy_;
  Resolver& resolver_;
};

}  // namespace

std::unique_ptr<PacketConn> NewUdpPacketConn(udp::socket socket, ResolveFn resolve) {
  return std::make_unique<UdpConn>(std::move(socket), std::move(resolve));
}

std::unique_ptr<Outbound> NewFreedom(const OutboundConfig& config, Resolver& resolver) {
  return std::make_unique<Freedom>(config, resolver);
}

}  // namespace orlix::engine
