#pragma once
// Where a connection or a packet goes: a domain name or an IP address, a port
// and the network. Domains stay unresolved until an outbound needs an address,
// so that remote servers can resolve them themselves.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <utility>
#include <boost/asio/ip/address.hpp>

namespace orlix::engine {

enum class Network : uint8_t { kTcp, kUdp };

// An IP address in its usual text form only: four decimal parts for IPv4
// (not the "1.2" shorthands some platforms accept), colons for IPv6.
std::optional<boost::asio::ip::address> ParseIp(std::string_view text);

struct Address {
  std::string domain;                 // empty when the address is an IP
  boost::asio::ip::address ip;        // meaningful only when domain is empty

  static Address FromIp(boost::asio::ip::address a) { return Address{{}, a}; }
  // An IP literal becomes an IP address (brackets of "[::1]" allowed); anything
  // else is kept as a domain name.
  static Address FromHost(std::string_view host);

  bool IsDomain() const { return !domain.empty(); }
  // The domain, or the IP in its usual text form (IPv6 without brackets).
  std::string Host() const;
  bool operator==(const Address&) const = default;
};

struct Destination {
  Address address;
  uint16_t port = 0;
  Network network = Network::kTcp;

  // "host:port", IPv6 in brackets; used in logs and errors.
  std::string ToString() const;
  bool operator==(const Destination&) const = default;
};

}  // namespace orlix::engine
