/*
 * Carries TCP streams and UDP datagrams through a Trojan server. TrojanOutbound hashes the
 * password once, and Open writes the hash, command and destination at the head of every new
 * connection. A TCP dial returns that stream as it is; a UDP dial wraps it in TrojanPacketConn,
 * which frames datagrams onto the stream and takes them apart again. No answer is awaited, so a
 * successful dial does not mean that the server has accepted the password.
 */
#include <cstring>
#include <vector>

#include "common/crypto/encoding.h"
#include "common/crypto/proxy_primitives.h"
#include "engine/protocols/address_codec.h"
#include "engine/protocols/server_outbound.h"
#include "engine/transport/buffered_reader.h"

namespace orlix::engine::protocols {

namespace {

using transport::BufferedReader;
using transport::ThrowProtocolError;

enum Command : uint8_t { kConnect = 1, kUdpAssociate = 3 };
// The largest value the two-byte length field can hold.
constexpr size_t kMaxDatagram = 65535;

// Datagrams to many destinations, each as: address, length, CRLF, payload.
class TrojanPacketConn final : public PacketConn {
 public:
  // reader_ is built from *stream_, so stream_ must stay declared before it. The capacity holds a
  // whole frame: at most 259 address bytes, 4 for length and CRLF, and the largest datagram.
  explicit TrojanPacketConn(std::unique_ptr<Stream> stream)
      : stream_(std::move(stream)), reader_(*stream_, 512 + kMaxDatagram) {}

  awaitable<void> SendTo(std::span<const uint8_t> datagram, const Destination& to) override {
    // A length above this would wrap in the two-byte field and break the framing of everything
    // after it, so the datagram is dropped without an error.
    if (datagram.size() > kMaxDatagram) co_return;
    out_.clear();
    AppendSocksAddress(out_, to.address, to.port);
    // The length goes high byte first: 300 is sent as 1, 44.
    out_.push_back(static_cast<uint8_t>(datagram.size() >> 8));
    out_.push_back(static_cast<uint8_t>(datagram.size()));
    out_.push_back('\r');
    out_.push_back('\n');
    out_.insert(out_.end(), datagram.begin(), datagram.end());
    co_await stream_->Write(out_);
  }

  awaitable<size_t> ReceiveFrom(std::span<uint8_t> buffer, Destination& from) override {
    // The end of the stream is looked for only here, between two frames, where it means that the
    // server closed the flow.
    if (co_await reader_.AtEnd()) ThrowProtocolError("trojan: server closed the flow");
    // The address's size is known from its first bytes: type, then for a
    // domain its length.
    auto type = co_await reader_.Exactly(1);
    uint8_t head[1 + 1 + 255 + 2];
    head[0] = type[0];
    size_t size;
    if (head[0] == 1) {
      size = 1 + 4 + 2;
    } else if (head[0] == 4) {
      size = 1 + 16 + 2;
    } else if (head[0] == 3) {
      auto l = co_await reader_.Exactly(1);
      head[1] = l[0];
      // For an 11-byte name this is 15: type, length, name and port.
      size = 2 + l[0] + 2;
    } else {
      ThrowProtocolError("trojan: bad address type in a datagram");
    }
    // A domain's length byte has been read along with the type. The pieces are gathered in head
    // because ParseSocksAddress takes one contiguous span.
    size_t have = head[0] == 3 ? 2 : 1;
    auto rest = co_await reader_.Exactly(size - have);
    std::memcpy(head + have, rest.data(), rest.size());
    auto addr = ParseSocksAddress(std::span<const uint8_t>(head, size));
    if (!addr) ThrowProtocolError("trojan: bad address in a datagram");
    auto lc = co_await reader_.Exactly(4);
    // The CRLF doubles as a check on the framing: once the position in the stream is wrong, later
    // frames cannot be found again.
    if (lc[2] != '\r' || lc[3] != '\n') ThrowProtocolError("trojan: bad datagram framing");
    size_t n = static_cast<size_t>((lc[0] << 8) | lc[1]);
    // All n bytes are taken off the stream even if the caller's buffer is smaller, so the next
    // call starts at the next frame.
    auto data = co_await reader_.Exactly(n);
    size_t copied = std::min(n, buffer.size());
    std::memcpy(buffer.data(), data.data(), copied);
    from = Destination{addr->address, addr->port, Network::kUdp};
    co_return copied;
  }

  void Close() override { stream_->Close(); }

 private:
  std::unique_ptr<Stream> stream_;
  BufferedReader reader_;
  std::vector<uint8_t> out_;
};

class TrojanOutbound final : public ServerOutbound {
 public:
  // The base class is built first and takes over config, so the password is read through Config()
  // and not from the moved parameter.
  TrojanOutbound(std::string tag, ServerConfig config, Dialer dialer, transport::Transport transport)
      : ServerOutbound(std::move(tag), std::move(config), std::move(dialer), std::move(transport)),
        password_hex_(crypto::HexEncode(crypto::Sha224(crypto::AsBytes(Config().password)))) {}

  // The server answers nothing of its own: after the request the stream is
  // the destination's.
  awaitable<std::unique_ptr<Stream>> DialStream(const Destination& destination) override {
    co_return co_await Open(kConnect, destination);
  }

  // The request names the first destination, yet each datagram carries its own address, so one
  // connection serves many destinations.
  awaitable<std::unique_ptr<PacketConn>> DialPacket(const Destination& destination) override {
    co_return std::make_unique<TrojanPacketConn>(co_await Open(kUdpAssociate, destination));
  }

 private:
  awaitable<std::unique_ptr<Stream>> Open(Command command, const Destination& destination) {
    // The layout is hash in hex, CRLF, command, address, CRLF. SHA-224 gives 28 bytes, hence 56
    // hex characters. The request goes out in one write before the caller gets the stream, so it
    // precedes all payload.
    std::vector<uint8_t> request(password_hex_.begin(), password_hex_.end());
    request.push_back('\r');
    request.push_back('\n');
    request.push_back(command);
    AppendSocksAddress(request, destination.address, destination.port);
    request.push_back('\r');
    request.push_back('\n');
    auto inner = co_await ConnectServer();
    co_await inner->Write(request);
    co_return inner;
  }

  // The server is shown only this hash, so it must be kept as secret as the password itself.
  std::string password_hex_;
};

}  // namespace

std::unique_ptr<Outbound> NewTrojanOutbound(std::string tag, ServerConfig config, Dialer dialer,
                                            transport::Transport transport) {
  return std::make_unique<TrojanOutbound>(std::move(tag), std::move(config), std::move(dialer), std::move(transport));
}

}  // namespace orlix::engine::protocols
