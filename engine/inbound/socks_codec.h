#pragma once
// SOCKS 5 (RFC 1928, RFC 1929) messages read from what a client has sent so
// far. Each parser says whether it needs more bytes, rejects the input, or
// returns the message and how many bytes it took.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/core/address.h"

namespace orlix::engine::socks {

enum class Parse { kNeedMore, kBad, kOk };

inline constexpr uint8_t kMethodNone = 0x00;
inline constexpr uint8_t kMethodPassword = 0x02;
inline constexpr uint8_t kMethodNoAcceptable = 0xff;
inline constexpr uint8_t kCmdConnect = 0x01;
inline constexpr uint8_t kCmdUdpAssociate = 0x03;

inline constexpr uint8_t kReplySucceeded = 0x00;
inline constexpr uint8_t kReplyFailure = 0x01;
inline constexpr uint8_t kReplyCommandNotSupported = 0x07;
inline constexpr uint8_t kReplyAddressNotSupported = 0x08;

struct Greeting {
  std::vector<uint8_t> methods;
};
struct Credentials {
  std::string user, pass;
};
struct Request {
  uint8_t command = 0;
  Destination destination;
  bool bad_address_type = false;  // parsed up to an unknown address type
};
struct UdpDatagram {
  Destination destination;
  size_t payload_offset = 0;
};

Parse ParseGreeting(std::span<const uint8_t> in, Greeting& out, size_t& used);
Parse ParseCredentials(std::span<const uint8_t> in, Credentials& out, size_t& used);
Parse ParseRequest(std::span<const uint8_t> in, Request& out, size_t& used);
// One datagram of the UDP relay; fragmented datagrams are kBad (dropped).
Parse ParseUdpDatagram(std::span<const uint8_t> in, UdpDatagram& out);

// The reply to a request, with the bound address and port.
std::vector<uint8_t> EncodeReply(uint8_t code, const boost::asio::ip::address& bound, uint16_t port);
// The header put in front of a datagram sent back to the client.
void AppendUdpHeader(std::vector<uint8_t>& out, const Destination& from);

}  // namespace orlix::engine::socks
