/*
 * Writes and reads a host and port in two wire forms that differ in the place of the port and in
 * the type codes. AppendHost and ParseHost do the shared work, driven by a table of three codes,
 * and the public functions add the port before or after. Parsing never reads past the input and
 * reports how many bytes it used.
 */
#include "engine/protocols/address_codec.h"

#include <string>

#include "engine/transport/buffered_reader.h"

namespace orlix::engine::protocols {

namespace {

// High byte first: port 443 is written as 01 BB.
void AppendPort(std::vector<uint8_t>& out, uint16_t port) {
  out.push_back(static_cast<uint8_t>(port >> 8));
  out.push_back(static_cast<uint8_t>(port));
}

// type codes: {ipv4, domain, ipv6}
void AppendHost(std::vector<uint8_t>& out, const Address& a, const uint8_t (&types)[3]) {
  if (a.IsDomain()) {
    // The length is sent in one byte, so a longer name would be cut by the cast below.
    if (a.domain.size() > 255) transport::ThrowProtocolError("domain name longer than 255 bytes");
    out.push_back(types[1]);
    out.push_back(static_cast<uint8_t>(a.domain.size()));
    out.insert(out.end(), a.domain.begin(), a.domain.end());
  } else if (a.ip.is_v4()) {
    out.push_back(types[0]);
    auto b = a.ip.to_v4().to_bytes();
    out.insert(out.end(), b.begin(), b.end());
  } else {
    out.push_back(types[2]);
    auto b = a.ip.to_v6().to_bytes();
    out.insert(out.end(), b.begin(), b.end());
  }
}

constexpr uint8_t kSocksTypes[3] = {1, 3, 4};
// The same code means different things in the two tables: 3 is a domain in the SOCKS form and IPv6
// here.
constexpr uint8_t kPortFirstTypes[3] = {1, 2, 3};

// Parses type + host at in[0]; returns the bytes used, 0 if short, -1 if bad.
long ParseHost(std::span<const uint8_t> in, const uint8_t (&types)[3], Address& out) {
  if (in.empty()) return 0;
  uint8_t t = in[0];
  if (t == types[0]) {
    if (in.size() < 5) return 0;
    boost::asio::ip::address_v4::bytes_type b;
    std::copy(in.begin() + 1, in.begin() + 5, b.begin());
    out = Address::FromIp(boost::asio::ip::address_v4(b));
    return 5;
  }
  if (t == types[2]) {
    if (in.size() < 17) return 0;
    boost::asio::ip::address_v6::bytes_type b;
    std::copy(in.begin() + 1, in.begin() + 17, b.begin());
    out = Address::FromIp(boost::asio::ip::address_v6(b));
    return 17;
  }
  if (t == types[1]) {
    if (in.size() < 2) return 0;
    size_t len = in[1];
    // An empty name is bad, not short: more bytes wouldn't help.
    if (len == 0) return -1;
    if (in.size() < 2 + len) return 0;
    out = Address::FromHost(std::string(reinterpret_cast<const char*>(in.data()) + 2, len));
    return static_cast<long>(2 + len);
  }
  return -1;
}

}  // namespace

void AppendSocksAddress(std::vector<uint8_t>& out, const Address& address, uint16_t port) {
  AppendHost(out, address, kSocksTypes);
  AppendPort(out, port);
}

void AppendPortFirstAddress(std::vector<uint8_t>& out, const Address& address, uint16_t port) {
  AppendPort(out, port);
  AppendHost(out, address, kPortFirstTypes);
}

// For 01 7F 00 00 01 01 BB, ParseHost uses 5 bytes, the port is 443 and size is 7. If only six
// bytes were there, the host would parse but the port would not, and complete would become false.
// Bad input also gives nullopt but leaves complete true, so the caller knows to stop reading.
std::optional<ParsedAddress> ParseSocksAddress(std::span<const uint8_t> in, bool* complete) {
  if (complete) *complete = true;
  ParsedAddress p;
  long n = ParseHost(in, kSocksTypes, p.address);
  if (n == 0 || (n > 0 && in.size() < static_cast<size_t>(n) + 2)) {
    if (complete) *complete = false;
    return std::nullopt;
  }
  if (n < 0) return std::nullopt;
  p.port = static_cast<uint16_t>((in[n] << 8) | in[n + 1]);
  p.size = static_cast<size_t>(n) + 2;
  return p;
}

std::optional<ParsedAddress> ParsePortFirstAddress(std::span<const uint8_t> in) {
  if (in.size() < 2) return std::nullopt;
  ParsedAddress p;
  p.port = static_cast<uint16_t>((in[0] << 8) | in[1]);
  long n = ParseHost(in.subspan(2), kPortFirstTypes, p.address);
  // Short and bad input are not told apart here.
  if (n <= 0) return std::nullopt;
  p.size = static_cast<size_t>(n) + 2;
  return p;
}

}  // namespace orlix::engine::protocols
