/*
 * Carries TCP and UDP through a VLESS server. Open sends the request and wraps the connection in
 * VlessStream without waiting for an answer; the stream strips that answer during the first reads.
 * UDP lays a packet connection over the same stream, multiplexed or length-prefixed as the
 * configured packet encoding says.
 */
#include <cstring>
#include <vector>

#include "engine/protocols/address_codec.h"
#include "engine/protocols/length_packet.h"
#include "engine/protocols/mux_packet.h"
#include "engine/protocols/server_outbound.h"
#include "engine/transport/buffered_reader.h"

namespace orlix::engine::protocols {

namespace {

using transport::ThrowProtocolError;

enum Command : uint8_t { kTcp = 1, kUdp = 2, kMux = 3 };

// The server's answer (version, add-on length, add-ons) precedes its data;
// it is taken off the first reads, and the rest passes through untouched.
class VlessStream final : public Stream {
 public:
  explicit VlessStream(std::unique_ptr<Stream> inner) : inner_(std::move(inner)) {}

  awaitable<size_t> ReadSome(std::span<uint8_t> buffer) override {
    // The counters are members, so the answer may arrive split at any byte, even over several
    // calls.
    while (header_left_ != 0) {
      size_t n = co_await inner_->ReadSome(buffer);
      if (n == 0) ThrowProtocolError("vless: server closed the connection without answering (wrong id?)");
      size_t used = 0;
      while (used < n && header_left_ != 0) {
        if (header_seen_ == 0) {
          if (buffer[used] != 0) ThrowProtocolError("vless: server answered with an unknown version");
        } else if (header_seen_ == 1) {
          // The 1 stands for this length byte itself, which the decrement below takes off. With 3
          // add-on bytes the count becomes 4, then 3; with none it becomes 1, then 0, and the
          // header is done.
          header_left_ = 1 + static_cast<size_t>(buffer[used]);  // add-ons follow, then data
        }
        ++header_seen_;
        --header_left_;
        ++used;
      }
      // Data that came along with the answer moves to the front: 12 bytes with a 2-byte answer
      // return 10. If the answer used up everything, the loop reads on, since returning 0 would
      // look like the end of the stream.
      if (used < n) {
        std::memmove(buffer.data(), buffer.data() + used, n - used);
        co_return n - used;
      }
    }
    co_return co_await inner_->ReadSome(buffer);
  }

  // The answer alone can make the stream readable, so a ReadSome after this may still have to
  // wait.
  awaitable<void> WaitReadable() override { co_await inner_->WaitReadable(); }
  awaitable<void> Write(std::span<const uint8_t> data) override { co_await inner_->Write(data); }
  awaitable<void> ShutdownWrite() override { co_await inner_->ShutdownWrite(); }
  void Close() override { inner_->Close(); }

 private:
  std::unique_ptr<Stream> inner_;
  size_t header_seen_ = 0;
  // Version and add-on length are always present; the add-ons are counted once their length is
  // known.
  size_t header_left_ = 2;
};

class VlessOutbound final : public ServerOutbound {
 public:
  using ServerOutbound::ServerOutbound;

  awaitable<std::unique_ptr<Stream>> DialStream(const Destination& destination) override {
    co_return co_await Open(kTcp, &destination);
  }

  awaitable<std::unique_ptr<PacketConn>> DialPacket(const Destination& destination) override {
    if (Config().packet_encoding == PacketEncoding::kXudp) {
      co_return NewMuxPacketConn(co_await Open(kMux, nullptr), destination);
    }
    co_return NewLengthPacketConn(co_await Open(kUdp, &destination), destination);
  }

 private:
  // destination is null for kMux, whose request ends with the command.
  awaitable<std::unique_ptr<Stream>> Open(Command command, const Destination* destination) {
    // Version 0, the id, no add-ons, the command.
    std::vector<uint8_t> request(1 + 16 + 1 + 1 + 260);
    request[0] = 0;
    std::memcpy(request.data() + 1, Config().id.data(), 16);
    request[17] = 0;
    request[18] = command;
    // The fixed part is 1 + 16 + 1 + 1 = 19 bytes. Shrinking keeps the capacity, which leaves room
    // for the address appended next.
    request.resize(19);
    if (destination) AppendPortFirstAddress(request, destination->address, destination->port);
    auto inner = co_await ConnectServer();
    co_await inner->Write(request);
    co_return std::make_unique<VlessStream>(std::move(inner));
  }
};

}  // namespace

std::unique_ptr<Outbound> NewVlessOutbound(std::string tag, ServerConfig config, Dialer dialer,
                                           transport::Transport transport) {
  return std::make_unique<VlessOutbound>(std::move(tag), std::move(config), std::move(dialer), std::move(transport));
}

}  // namespace orlix::engine::protocols
