#pragma once
// The two address forms the server protocols put on the wire:
//  - SOCKS form (Shadowsocks, Trojan, SOCKS5): type 1 IPv4, 3 domain, 4 IPv6,
//    then the address, then the port;
//  - port-first form (VMess, VLESS, Mux.Cool): the port, then type 1 IPv4,
//    2 domain, 3 IPv6, then the address.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/address.h"

namespace orlix::engine::protocols {

// Both throw a protocol error for a domain longer than 255 bytes.
void AppendSocksAddress(std::vector<uint8_t>& out, const Address& address, uint16_t port);
void AppendPortFirstAddress(std::vector<uint8_t>& out, const Address& address, uint16_t port);

struct ParsedAddress {
  Address address;
  uint16_t port = 0;
  size_t size = 0;  // bytes the address took
};

// nullopt when `in` is too short or carries an unknown type; `complete` tells
// the two apart for callers that read incrementally.
std::optional<ParsedAddress> ParseSocksAddress(std::span<const uint8_t> in, bool* complete = nullptr);
std::optional<ParsedAddress> ParsePortFirstAddress(std::span<const uint8_t> in);

}  // namespace orlix::engine::protocols
