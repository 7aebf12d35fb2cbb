/*
 * Carries datagrams over a stream by writing a 16-bit length before each one and reading the same
 * framing back. The connection is bound to the destination given at creation: SendTo drops
 * datagrams for others, and ReceiveFrom reports that destination as the source of all it returns.
 */
#include "engine/protocols/length_packet.h"

#include <cstring>
#include <vector>

#include "engine/transport/buffered_reader.h"

namespace orlix::engine::protocols {

namespace {

class LengthPacketConn final : public PacketConn {
 public:
  // The reader has room for the largest frame, length field included. It refers to *stream_, so
  // stream_ must stay declared before it.
  LengthPacketConn(std::unique_ptr<Stream> stream, const Destination& destination)
      : stream_(std::move(stream)), reader_(*stream_, 2 + 65535), destination_(destination) {}

  // The flow has one destination; datagrams for others are dropped, as a
  // connected UDP socket would.
  awaitable<void> SendTo(std::span<const uint8_t> datagram, const Destination& to) override {
    if (!(to.address == destination_.address && to.port == destination_.port) || datagram.size() > 65535) co_return;
    out_.resize(2 + datagram.size());
    // High byte first: 300 bytes give 0x01 0x2C. Larger sizes than 65535 were dropped above, as
    // they would wrap here.
    out_[0] = static_cast<uint8_t>(datagram.size() >> 8);
    out_[1] = static_cast<uint8_t>(datagram.size());
    std::memcpy(out_.data() + 2, datagram.data(), datagram.size());
    co_await stream_->Write(out_);
  }

  awaitable<size_t> ReceiveFrom(std::span<uint8_t> buffer, Destination& from) override {
    if (co_await reader_.AtEnd()) transport::ThrowProtocolError("udp: server closed the flow");
    auto len = co_await reader_.Exactly(2);
    size_t n = static_cast<size_t>((len[0] << 8) | len[1]);
    auto data = co_await reader_.Exactly(n);
    // A short buffer truncates the datagram; the rest is already consumed, so the next call starts
    // at a length field.
    size_t copied = std::min(n, buffer.size());
    std::memcpy(buffer.data(), data.data(), copied);
    from = destination_;
    co_return copied;
  }

  void Close() override { stream_->Close(); }

 private:
  std::unique_ptr<Stream> stream_;
  transport::BufferedReader reader_;
  Destination destination_;
  std::vector<uint8_t> out_;
};

}  // namespace

std::unique_ptr<PacketConn> NewLengthPacketConn(std::unique_ptr<Stream> stream, const Destination& destination) {
  return std::make_unique<LengthPacketConn>(std::move(stream), destination);
}

}  // namespace orlix::engine::protocols
