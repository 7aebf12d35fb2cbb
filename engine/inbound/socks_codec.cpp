/*
 * Converts between SOCKS 5 wire bytes and the structs of the header, without keeping state. The
 * stream parsers start at the front of the buffer on each call and set `used` on kOk, so a caller
 * can append bytes and try again after kNeedMore. TCP requests and UDP datagrams share
 * parseAddress, and the two encoders write that same address layout back.
 */
#include "engine/inbound/socks_codec.h"

#include <cstring>

namespace orlix::engine::socks {
namespace {

// ATYP ADDR PORT at `in[0]`; `used` is set on kOk.
Parse parseAddress(std::span<const uint8_t> in, Destination& d, size_t& used, bool& bad_type) {
  if (in.empty()) return Parse::kNeedMore;
  // Counts the type byte and the address but not the port. For the name "abc" it is 2 + 3 = 5, so
  // 7 bytes are needed and the port sits at in[5] and in[6].
  size_t len;
  switch (in[0]) {
    case 0x01: len = 1 + 4; break;
    case 0x04: len = 1 + 16; break;
    case 0x03:
      if (in.size() < 2) return Parse::kNeedMore;
      if (in[1] == 0) return Parse::kBad;
      len = 2 + in[1];
      break;
    default:
      // Kept apart from kBad so that the server can answer this one failure with its own reply
      // code.
      bad_type = true;
      return Parse::kBad;
  }
  // Covers the reads below, port included.
  if (in.size() < len + 2) return Parse::kNeedMore;
  if (in[0] == 0x01) {
    boost::asio::ip::address_v4::bytes_type b;
    std::memcpy(b.data(), in.data() + 1, 4);
    d.address = Address::FromIp(boost::asio::ip::address_v4(b));
  } else if (in[0] == 0x04) {
    boost::asio::ip::address_v6::bytes_type b;
    std::memcpy(b.data(), in.data() + 1, 16);
    d.address = Address::FromIp(boost::asio::ip::address_v6(b));
  } else {
    std::string host(reinterpret_cast<const char*>(in.data() + 2), in[1]);
    // An embedded NUL would make the name look shorter to C string functions.
    if (host.find('\0') != std::string::npos) return Parse::kBad;
    d.address = Address::FromHost(host);
  }
  d.port = static_cast<uint16_t>((in[len] << 8) | in[len + 1]);
  used = len + 2;
  return Parse::kOk;
}

}  // namespace

Parse ParseGreeting(std::span<const uint8_t> in, Greeting& out, size_t& used) {
  // A wrong version byte is rejected at once instead of waiting for a second byte.
  if (in.size() < 2) return in.empty() || in[0] == 5 ? Parse::kNeedMore : Parse::kBad;
  if (in[0] != 5 || in[1] == 0) return Parse::kBad;
  if (in.size() < 2u + in[1]) return Parse::kNeedMore;
  out.methods.assign(in.begin() + 2, in.begin() + 2 + in[1]);
  used = 2u + in[1];
  return Parse::kOk;
}

Parse ParseCredentials(std::span<const uint8_t> in, Credentials& out, size_t& used) {
  if (in.size() < 2) return in.empty() || in[0] == 1 ? Parse::kNeedMore : Parse::kBad;
  if (in[0] != 1) return Parse::kBad;
  size_t ulen = in[1];
  // The extra byte is the password length at in[2 + ulen]. User "ab" with password "xyz" takes 3 +
  // 2 + 3 = 8 bytes. Empty fields are accepted here.
  if (in.size() < 2 + ulen + 1) return Parse::kNeedMore;
  size_t plen = in[2 + ulen];
  if (in.size() < 3 + ulen + plen) return Parse::kNeedMore;
  out.user.assign(reinterpret_cast<const char*>(in.data() + 2), ulen);
  out.pass.assign(reinterpret_cast<const char*>(in.data() + 3 + ulen), plen);
  used = 3 + ulen + plen;
  return Parse::kOk;
}

Parse ParseRequest(std::span<const uint8_t> in, Request& out, size_t& used) {
  if (in.size() < 4) {
    if (!in.empty() && in[0] != 5) return Parse::kBad;
    return Parse::kNeedMore;
  }
  if (in[0] != 5 || in[2] != 0) return Parse::kBad;
  out.command = in[1];
  size_t n = 0;
  // `out` may be partly filled when the result is not kOk: the command is already set, and
  // bad_address_type is meant to be read after kBad.
  Parse p = parseAddress(in.subspan(3), out.destination, n, out.bad_address_type);
  if (p != Parse::kOk) return p;
  out.destination.network = out.command == kCmdUdpAssociate ? Network::kUdp : Network::kTcp;
  used = 3 + n;
  return Parse::kOk;
}

Parse ParseUdpDatagram(std::span<const uint8_t> in, UdpDatagram& out) {
  // A non-zero third byte is a fragment number.
  if (in.size() < 4 || in[0] != 0 || in[1] != 0 || in[2] != 0) return Parse::kBad;
  size_t n = 0;
  bool bad_type = false;
  // A datagram arrives whole, so an incomplete address cannot be completed later and counts as
  // bad. An empty payload is fine: payload_offset then equals the input size.
  if (parseAddress(in.subspan(3), out.destination, n, bad_type) != Parse::kOk) return Parse::kBad;
  out.destination.network = Network::kUdp;
  out.payload_offset = 3 + n;
  return Parse::kOk;
}

std::vector<uint8_t> EncodeReply(uint8_t code, const boost::asio::ip::address& bound, uint16_t port) {
  std::vector<uint8_t> out{5, code, 0};
  if (bound.is_v6()) {
    out.push_back(0x04);
    auto b = bound.to_v6().to_bytes();
    out.insert(out.end(), b.begin(), b.end());
  } else {
    out.push_back(0x01);
    auto b = bound.is_v4() ? bound.to_v4().to_bytes() : boost::asio::ip::address_v4::bytes_type{};
    out.insert(out.end(), b.begin(), b.end());
  }
  out.push_back(static_cast<uint8_t>(port >> 8));
  out.push_back(static_cast<uint8_t>(port & 0xff));
  return out;
}

void AppendUdpHeader(std::vector<uint8_t>& out, const Destination& from) {
  // Appends without clearing `out`, so the caller clears a reused buffer first.
  out.insert(out.end(), {0, 0, 0});
  if (from.address.IsDomain()) {
    out.push_back(0x03);
    // The length must fit one byte, and the copy below is cut at the same 255 so that the port
    // follows where the length says.
    out.push_back(static_cast<uint8_t>(std::min<size_t>(from.address.domain.size(), 255)));
    out.insert(out.end(), from.address.domain.begin(),
               from.address.domain.begin() + std::min<size_t>(from.address.domain.size(), 255));
  } else if (from.address.ip.is_v4()) {
    out.push_back(0x01);
    auto b = from.address.ip.to_v4().to_bytes();
    out.insert(out.end(), b.begin(), b.end());
  } else {
    out.push_back(0x04);
    auto b = from.address.ip.to_v6().to_bytes();
    out.insert(out.end(), b.begin(), b.end());
  }
  out.push_back(static_cast<uint8_t>(from.port >> 8));
  out.push_back(static_cast<uint8_t>(from.port & 0xff));
}

}  // namespace orlix::engine::socks
