/*
 * Carries datagrams for many destinations over one stream, each in a frame made of metadata with
 * an address and a length-prefixed payload. SendTo builds frames with AppendMuxFrame, and
 * ReceiveFrom reads frames until one holds a datagram. The first frame sent opens the session,
 * which opened_ records.
 */
#include "engine/protocols/mux_packet.h"

#include <cstring>
#include <vector>

#include "engine/protocols/address_codec.h"
#include "engine/transport/buffered_reader.h"

namespace orlix::engine::protocols {

namespace {

using transport::BufferedReader;
using transport::ThrowProtocolError;

enum Status : uint8_t { kNew = 1, kKeep = 2, kEnd = 3, kKeepAlive = 4 };
enum Option : uint8_t { kData = 1, kError = 2 };
constexpr uint8_t kNetworkUdp = 2;
// Metadata length, the largest metadata accepted, payload length and the largest payload: 66051
// bytes, so a whole frame fits in the reader.
constexpr size_t kMaxFrame = 2 + 512 + 2 + 65535;

class MuxPacketConn final : public PacketConn {
 public:
  MuxPacketConn(std::unique_ptr<Stream> stream, const Destination& first)
      : stream_(std::move(stream)), reader_(*stream_, kMaxFrame), first_(first) {}

  awaitable<void> SendTo(std::span<const uint8_t> datagram, const Destination& to) override {
    if (datagram.size() > 65535) co_return;  // not a datagram any UDP path carries
    out_.clear();
    AppendMuxFrame(out_, !opened_, to, datagram);
    // Set before the write is awaited, so a later SendTo marks its frame as Keep.
    opened_ = true;
    co_await stream_->Write(out_);
  }

  awaitable<size_t> ReceiveFrom(std::span<uint8_t> buffer, Destination& from) override {
    for (;;) {
      if (co_await reader_.AtEnd()) ThrowProtocolError("xudp: server closed the session");
      auto len_field = co_await reader_.Exactly(2);
      size_t meta_len = static_cast<size_t>((len_field[0] << 8) | len_field[1]);
      // Session id, status and option take four bytes; the upper bound protects the meta array
      // below.
      if (meta_len < 4 || meta_len > 512) ThrowProtocolError("xudp: bad frame header");
      auto meta_view = co_await reader_.Exactly(meta_len);
      uint8_t meta[512];
      // Copied out so that the fields stay valid whatever the later reads do to the reader's
      // buffer.
      std::memcpy(meta, meta_view.data(), meta_len);
      uint8_t status = meta[2], option = meta[3];
      // A frame without an address counts as coming from the first destination.
      Destination src = first_;
      if (meta_len > 4 && (status == kNew || status == kKeep) && meta[4] == kNetworkUdp) {
        auto a = ParsePortFirstAddress(std::span<const uint8_t>(meta + 5, meta_len - 5));
        if (!a) ThrowProtocolError("xudp: bad address in frame");
        src = Destination{a->address, a->port, Network::kUdp};
      }
      std::span<uint8_t> data;
      // The payload is read before the status is judged, so that a skipped frame leaves the stream
      // at the next frame's header.
      if (option & kData) {
        auto dl = co_await reader_.Exactly(2);
        size_t n = static_cast<size_t>((dl[0] << 8) | dl[1]);
        data = co_await reader_.Exactly(n);
      }
      if (status == kEnd) ThrowProtocolError((option & kError) ? "xudp: server ended the session with an error"
                                                               : "xudp: server ended the session");
      if (status != kKeep && status != kNew) continue;  // keep-alives and unknown frames carry nothing
      if (!(option & kData)) continue;
      // A short buffer cuts the datagram, and the remainder is lost.
      size_t n = std::min(data.size(), buffer.size());
      std::memcpy(buffer.data(), data.data(), n);
      from = src;
      co_return n;
    }
  }

  void Close() override { stream_->Close(); }

 private:
  std::unique_ptr<Stream> stream_;
  BufferedReader reader_;
  Destination first_;
  bool opened_ = false;
  std::vector<uint8_t> out_;
};

}  // namespace

void AppendMuxFrame(std::vector<uint8_t>& out, bool first, const Destination& to, std::span<const uint8_t> datagram) {
  // Kept as an offset because out may hold earlier data and can reallocate while it grows. The two
  // bytes reserved here are filled in once the address has been encoded.
  size_t at = out.size();
  out.resize(at + 2);
  out.push_back(0);  // session 0: one UDP session per stream
  out.push_back(0);
  out.push_back(first ? kNew : kKeep);
  out.push_back(kData);
  out.push_back(kNetworkUdp);
  AppendPortFirstAddress(out, to.address, to.port);
  // Five fixed bytes plus the encoded address; the length field doesn't count itself.
  size_t meta_len = out.size() - at - 2;
  out[at] = static_cast<uint8_t>(meta_len >> 8);
  out[at + 1] = static_cast<uint8_t>(meta_len);
  // Only 16 bits are written, so the caller must keep the datagram within 65535 bytes, as SendTo
  // does.
  out.push_back(static_cast<uint8_t>(datagram.size() >> 8));
  out.push_back(static_cast<uint8_t>(datagram.size()));
  out.insert(out.end(), datagram.begin(), datagram.end());
}

std::unique_ptr<PacketConn> NewMuxPacketConn(std::unique_ptr<Stream> stream, const Destination& first) {
  return std::make_unique<MuxPacketConn>(std::move(stream), first);
}

}  // namespace orlix::engine::protocols
