/*
 * Reaches TCP and UDP destinations through a SOCKS5 server. SocksOutbound connects to the server
 * and runs Handshake on that stream under a deadline. For TCP the same stream is then handed back
 * as the connection. For UDP the address in the reply becomes the relay with which SocksPacketConn
 * exchanges datagrams over a separate socket, while the handshake stream stays open as its control
 * connection. Refusals, malformed replies and time-outs during the dial are thrown as protocol
 * errors.
 */
#include <cstring>
#include <vector>

#include "engine/core/deadline.h"
#include "engine/protocols/address_codec.h"
#include "engine/protocols/server_outbound.h"
#include "engine/transport/buffered_reader.h"

namespace orlix::engine::protocols {

namespace {

using transport::BufferedReader;
using transport::ThrowProtocolError;

enum Command : uint8_t { kConnect = 1, kUdpAssociate = 3 };

// The bound check keeps a byte sent by the server from indexing past the nine texts: 5 gives
// "connection refused", 9 gives "reply 9".
std::string ReplyText(uint8_t code) {
  static const char* const kTexts[] = {"succeeded", "general failure", "not allowed by ruleset", "network unreachable",
                                       "host unreachable", "connection refused", "TTL expired",
                                       "command not supported", "address type not supported"};
  return code < 9 ? kTexts[code] : "reply " + std::to_string(code);
}

// Greeting, optional user/password, the request; returns the bound address.
awaitable<ParsedAddress> Handshake(Stream& s, const ServerConfig& c, Command command, const Destination& destination) {
  // This reader lives only for the handshake, while the caller goes on with the raw stream.
  // Anything it had read beyond the reply would be lost, hence the Buffered() check at the end.
  BufferedReader reader(s, 512);
  bool auth = !c.user.empty();
  // Version 5 and a list of one method: 2 for user and password, 0 for none. With a single offer,
  // the only acceptable choice is that same method. A password without a user name is not sent.
  std::vector<uint8_t> out = {5, 1, static_cast<uint8_t>(auth ? 2 : 0)};
  co_await s.Write(out);
  auto choice = co_await reader.Exactly(2);
  if (choice[0] != 5) ThrowProtocolError("socks: server is not a SOCKS5 server");
  if (choice[1] != (auth ? 2 : 0)) ThrowProtocolError("socks: server refused our authentication method");
  if (auth) {
    // This sub-negotiation has its own version byte, 1 rather than 5, and puts a one-byte length
    // before each string. User "bob" with password "pw" becomes 1, 3, bob, 2, pw.
    out = {1, static_cast<uint8_t>(c.user.size())};
    out.insert(out.end(), c.user.begin(), c.user.end());
    out.push_back(static_cast<uint8_t>(c.password.size()));
    out.insert(out.end(), c.password.begin(), c.password.end());
    co_await s.Write(out);
    auto status = co_await reader.Exactly(2);
    if (status[1] != 0) ThrowProtocolError("socks: server rejected the user name or password");
  }
  out = {5, command, 0};
  AppendSocksAddress(out, destination.address, destination.port);
  co_await s.Write(out);
  // Version, reply code and a reserved byte are read before the address, so a refusal is reported
  // by its code whatever follows it.
  auto head = co_await reader.Exactly(3);
  if (head[0] != 5) ThrowProtocolError("socks: bad reply");
  if (head[1] != 0) ThrowProtocolError("socks: server refused: " + ReplyText(head[1]));
  // Sized for the longest form, a domain: type, length, 255 name bytes and a two-byte port.
  uint8_t addr[1 + 1 + 255 + 2];
  auto type = co_await reader.Exactly(1);
  addr[0] = type[0];
  // size counts the whole encoded address, from the type byte through the port; have counts the
  // part already stored in addr. Only the difference is still to be read.
  size_t size = 0, have = 1;
  if (addr[0] == 1) {
    // Type byte, 4 address bytes, 2 port bytes.
    size = 7;
  } else if (addr[0] == 4) {
    // Type byte, 16 address bytes, 2 port bytes.
    size = 19;
  } else if (addr[0] == 3) {
    auto l = co_await reader.Exactly(1);
    addr[1] = l[0];
    have = 2;
    // Type, length, name and port: an 11-byte name gives 15, of which 2 are already here and 13
    // remain.
    size = 4 + l[0];
  } else {
    ThrowProtocolError("socks: bad address type in reply");
  }
  auto rest = co_await reader.Exactly(size - have);
  std::memcpy(addr + have, rest.data(), rest.size());
  auto bound = ParseSocksAddress(std::span<const uint8_t>(addr, size));
  if (!bound) ThrowProtocolError("socks: bad address in reply");
  // The server speaks only after our data, so nothing can be left buffered.
  if (reader.Buffered() != 0) ThrowProtocolError("socks: unexpected data after the reply");
  co_return *bound;
}

// UDP relayed by the server: each datagram behind RSV RSV FRAG and an address.
class SocksPacketConn final : public PacketConn {
 public:
  // The receive buffer is larger than any UDP payload, so the socket never cuts a datagram short.
  SocksPacketConn(std::unique_ptr<Stream> control, udp::socket socket, udp::endpoint relay)
      : control_(std::move(control)), socket_(std::move(socket)), relay_(relay), in_(65536) {}

  awaitable<void> SendTo(std::span<const uint8_t> datagram, const Destination& to) override {
    // Fragment number 0 marks a datagram that stands alone. The packet is built in a member that
    // must stay unchanged until the send completes, so sends must not overlap.
    out_ = {0, 0, 0};
    AppendSocksAddress(out_, to.address, to.port);
    out_.insert(out_.end(), datagram.begin(), datagram.end());
    co_await socket_.async_send_to(asio::buffer(out_), relay_, use_awaitable);
  }

  awaitable<size_t> ReceiveFrom(std::span<uint8_t> buffer, Destination& from) override {
    for (;;) {
      udp::endpoint sender;
      size_t n = co_await socket_.async_receive_from(asio::buffer(in_), sender, use_awaitable);
      // Only the relay's exact address and port are accepted. The length test comes before in_[2],
      // which could otherwise be left over from an earlier datagram.
      if (sender != relay_ || n < 3 || in_[2] != 0) continue;  // fragments are not reassembled
      // Parsing is limited to the n received bytes, since in_ may hold older data behind them.
      auto addr = ParseSocksAddress(std::span<const uint8_t>(in_.data() + 3, n - 3));
      if (!addr) continue;
      // The payload starts right behind the encoded address. With an IPv4 sender that is 3 + 7 =
      // 10, so a 30-byte datagram carries 20 bytes.
      size_t at = 3 + addr->size;
      // A payload longer than the caller's buffer is cut, and the rest of that datagram is
      // dropped.
      size_t copied = std::min(n - at, buffer.size());
      std::memcpy(buffer.data(), in_.data() + at, copied);
      from = Destination{addr->address, addr->port, Network::kUdp};
      co_return copied;
    }
  }

  // Closing the socket also ends a pending receive with an error. The error_code form keeps a
  // failed close from throwing, so the control stream is closed in any case.
  void Close() override {
    boost::system::error_code ec;
    socket_.close(ec);
    control_->Close();
  }

 private:
  std::unique_ptr<Stream> control_;  // the association lives as long as this connection
  udp::socket socket_;
  udp::endpoint relay_;
  std::vector<uint8_t> in_, out_;
};

class SocksOutbound final : public ServerOutbound {
 public:
  using ServerOutbound::ServerOutbound;

  // The raw stream can be returned because Handshake has checked that nothing from the server
  // stayed behind in its reader.
  awaitable<std::unique_ptr<Stream>> DialStream(const Destination& destination) override {
    auto s = co_await ConnectServer();
    co_await LimitedHandshake(*s, kConnect, destination);
    co_return s;
  }

  awaitable<std::unique_ptr<PacketConn>> DialPacket(const Destination& destination) override {
    auto control = co_await ConnectServer();
    // The server's own IP is needed twice: its family picks the wildcard sent in the request, and
    // it stands in for the relay when the reply gives no usable IP.
    auto ips = co_await DialerOf().Resolve(Config().address);
    if (ips.empty()) ThrowProtocolError("socks: server address does not resolve");
    // The wildcard address with port 0 says that the sending address is not known yet; the UDP
    // socket is opened only after the reply.
    Destination any{Address::FromIp(ips.front().is_v6() ? asio::ip::address(asio::ip::address_v6::any())
                                                        : asio::ip::address(asio::ip::address_v4::any())),
                    0, Network::kUdp};
    auto bound = co_await LimitedHandshake(*control, kUdpAssociate, any);
    // A relay announced as "any address" is on the server's own address.
    asio::ip::address relay_ip = ips.front();
    // A domain in the reply is not resolved either: the server's first IP is used with the port
    // from the reply.
    if (!bound.address.IsDomain() && !bound.address.ip.is_unspecified()) relay_ip = bound.address.ip;
    udp::endpoint relay(relay_ip, bound.port);
    // The socket's family follows the relay, which may differ from the family of the server's
    // first IP.
    auto socket = co_await DialerOf().OpenUdp(relay.address().is_v6());
    (void)destination;
    co_return std::make_unique<SocksPacketConn>(std::move(control), std::move(socket), relay);
  }

 private:
  // A server that stops answering mid-handshake fails it after the dialer's
  // connect time-out.
  awaitable<ParsedAddress> LimitedHandshake(Stream& s, Command command, const Destination& destination) {
    // Expiry closes the stream, which makes the pending read or write fail and so wakes the
    // handshake. The callback holds s by reference, so the stream must outlive this call; both
    // callers own it meanwhile.
    Deadline deadline(co_await asio::this_coro::executor, DialerOf().ConnectTimeout(), [&s] { s.Close(); });
    try {
      // The co_await has to be inside the try block, or failures of the handshake would pass by
      // the handler.
      co_return co_await Handshake(s, Config(), command, destination);
    } catch (const std::exception&) {
      // A time-out first shows up as an ordinary I/O error from the closed stream. Expired() tells
      // it apart from a real failure, which is rethrown unchanged.
      if (deadline.Expired()) ThrowProtocolError("socks: server did not answer in time");
      throw;
    }
  }
};

}  // namespace

std::unique_ptr<Outbound> NewSocksOutbound(std::string tag, ServerConfig config, Dialer dialer,
                                           transport::Transport transport) {
  return std::make_unique<SocksOutbound>(std::move(tag), std::move(config), std::move(dialer), std::move(transport));
}

}  // namespace orlix::engine::protocols
