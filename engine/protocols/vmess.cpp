/*
 * Carries TCP and UDP through a VMess server. Open makes fresh session keys, sends the sealed
 * request header and gives the same keys to a VmessStream. That stream seals writes into chunks
 * with the request key and opens the server's chunks with the response key. Reading has a fixed
 * order: the response header once, then a size field and a body for each chunk. VmessPacketConn
 * sits on the same stream and maps one datagram to one chunk.
 */
#include <chrono>
#include <cstring>
#include <vector>

#include "engine/protocols/mux_packet.h"
#include "engine/protocols/server_outbound.h"
#include "engine/protocols/vmess_codec.h"
#include "engine/transport/buffered_reader.h"

namespace orlix::engine::protocols {

namespace {

using transport::BufferedReader;
using transport::ThrowProtocolError;

// Room for several chunks, so one read from the server serves several.
constexpr size_t kReadCapacity = 64 * 1024;

// Chunks are opened in place and handed on as views of the reader's bytes, so ReadSome uses up
// pending_ before it asks for another. reader_ is built from *inner_ and must stay declared after
// it.
class VmessStream final : public Stream {
 public:
  VmessStream(std::unique_ptr<Stream> inner, const vmess::SessionKeys& keys, vmess::Security security)
      : inner_(std::move(inner)),
        reader_(*inner_, kReadCapacity),
        keys_(keys),
        sealer_(security, keys.request_key, keys.request_iv),
        opener_(security, keys.response_key, keys.response_iv) {}

  // One chunk's plain bytes; empty at the end of the server's stream.
  awaitable<std::span<uint8_t>> ReadChunk() {
    if (ended_) co_return std::span<uint8_t>();
    if (!header_read_) {
      if (co_await reader_.AtEnd())
        ThrowProtocolError("vmess: server closed the connection without answering (wrong id or clock?)");
      auto sealed_len = co_await reader_.Exactly(vmess::kResponseLengthSize);
      auto len = vmess::OpenResponseLength(keys_, sealed_len);
      if (!len) ThrowProtocolError("vmess: server's answer does not authenticate");
      auto header = co_await reader_.Exactly(*len + 16);
      if (!vmess::OpenResponseHeader(keys_, header)) ThrowProtocolError("vmess: server's answer does not authenticate");
      header_read_ = true;
    }
    // TryChunk may already have taken the size and then found the body incomplete. Reading a size
    // again would take body bytes for it and lose the chunk boundaries.
    if (!next_size_) TakeSize(co_await reader_.Exactly(2));
    co_return OpenChunk(co_await reader_.Exactly(*next_size_));
  }

  // The next chunk if it is buffered whole; never reads.
  std::optional<std::span<uint8_t>> TryChunk() {
    // The response header may need waiting for, so it is left to ReadChunk.
    if (ended_ || !header_read_) return std::nullopt;
    if (!next_size_) {
      auto field = reader_.TryExactly(2);
      if (!field) return std::nullopt;
      // The size stays in next_size_ if the body is not complete yet, and the next call to either
      // method resumes there.
      TakeSize(*field);
    }
    auto sealed = reader_.TryExactly(*next_size_);
    if (!sealed) return std::nullopt;
    return OpenChunk(*sealed);
  }

  // Fills `buffer` with as many chunks as have arrived; waits only while
  // nothing is decoded yet.
  awaitable<size_t> ReadSome(std::span<uint8_t> buffer) override {
    // With chunks of 1000 and 3000 bytes buffered and room for 2048, this returns 2048: all of the
    // first and 1048 of the second. The other 1952 stay in pending_ for the next call.
    size_t done = 0;
    while (done < buffer.size()) {
      if (pending_.empty()) {
        if (done == 0) {
          pending_ = co_await ReadChunk();
        } else {
          auto next = TryChunk();
          if (!next) break;
          pending_ = *next;
        }
        // An empty chunk is the end of the stream. Bytes copied before it are still returned; the
        // next call then gets an empty span from ReadChunk and returns 0.
        if (pending_.empty()) break;
      }
      size_t n = std::min(buffer.size() - done, pending_.size());
      std::memcpy(buffer.data() + done, pending_.data(), n);
      pending_ = pending_.subspan(n);
      done += n;
    }
    co_return done;
  }

  awaitable<void> WaitReadable() override {
    // Decoded bytes in pending_ are unknown to the reader, so without this a caller could wait on
    // the network while data is ready.
    if (!pending_.empty()) co_return;
    co_await reader_.WaitReadable();
  }

  awaitable<void> Write(std::span<const uint8_t> data) override {
    std::vector<uint8_t> out;
    // Rounds up, so one byte more than kMaxPayload makes 2 chunks. Each adds a two-byte size and
    // the cipher's overhead to the reserved room.
    size_t chunks = (data.size() + vmess::ChunkCipher::kMaxPayload - 1) / vmess::ChunkCipher::kMaxPayload;
    out.reserve(data.size() + chunks * (2 + sealer_.Overhead()));
    // Empty data seals no chunk at all, which matters because an empty chunk would end our
    // direction.
    while (!data.empty()) {
      size_t n = std::min(data.size(), vmess::ChunkCipher::kMaxPayload);
      sealer_.Seal(data.first(n), out);
      data = data.subspan(n);
    }
    co_await inner_->Write(out);
  }

  // The empty chunk tells the server our direction is over.
  awaitable<void> ShutdownWrite() override {
    if (write_ended_) co_return;
    // Set before the write suspends, so a second call made meanwhile does not send another end
    // chunk.
    write_ended_ = true;
    std::vector<uint8_t> out;
    sealer_.Seal({}, out);
    co_await inner_->Write(out);
  }

  void Close() override { inner_->Close(); }

 private:
  std::unique_ptr<Stream> inner_;
  BufferedReader reader_;
  vmess::SessionKeys keys_;
  vmess::ChunkCipher sealer_, opener_;
  void TakeSize(std::span<uint8_t> field) {
    size_t size = opener_.OpenLength(std::span<const uint8_t, 2>(field.data(), 2));
    // The size includes the overhead. This check keeps the subtraction in OpenChunk from going
    // below zero; a size equal to the overhead is the empty end chunk.
    if (size < opener_.Overhead()) ThrowProtocolError("vmess: chunk shorter than its tag");
    next_size_ = size;
  }
  std::span<uint8_t> OpenChunk(std::span<uint8_t> sealed) {
    // The size is used up with this body, so the next chunk starts by reading a new one.
    next_size_.reset();
    if (!opener_.Open(sealed)) ThrowProtocolError("vmess: chunk does not authenticate");
    auto plain = sealed.first(sealed.size() - opener_.Overhead());
    if (plain.empty()) ended_ = true;
    return plain;
  }

  bool header_read_ = false, ended_ = false, write_ended_ = false;
  std::optional<size_t> next_size_;
  std::span<uint8_t> pending_;
};

// UDP of one destination: one datagram per chunk.
class VmessPacketConn final : public PacketConn {
 public:
  VmessPacketConn(std::unique_ptr<VmessStream> stream, const Destination& destination)
      : stream_(std::move(stream)), destination_(destination) {}

  awaitable<void> SendTo(std::span<const uint8_t> datagram, const Destination& to) override {
    // The destination was fixed in the request header and chunks carry no address, so datagrams
    // for any other are dropped silently.
    if (!(to.address == destination_.address && to.port == destination_.port)) co_return;
    // Write would split a larger datagram into several chunks, which would arrive as several
    // datagrams, and would send nothing for an empty one.
    if (datagram.size() > vmess::ChunkCipher::kMaxPayload || datagram.empty()) co_return;
    co_await stream_->Write(datagram);
  }

  awaitable<size_t> ReceiveFrom(std::span<uint8_t> buffer, Destination& from) override {
    auto chunk = co_await stream_->ReadChunk();
    // An empty chunk can only mean the end here, so it is reported as an error and not as a
    // datagram of zero bytes.
    if (chunk.empty()) ThrowProtocolError("vmess: server closed the flow");
    // The excess of a chunk longer than the buffer is dropped, as one call stands for one
    // datagram.
    size_t n = std::min(chunk.size(), buffer.size());
    std::memcpy(buffer.data(), chunk.data(), n);
    from = destination_;
    co_return n;
  }

  void Close() override { stream_->Close(); }

 private:
  std::unique_ptr<VmessStream> stream_;
  Destination destination_;
};

class VmessOutbound final : public ServerOutbound {
 public:
  using ServerOutbound::ServerOutbound;

  awaitable<std::unique_ptr<Stream>> DialStream(const Destination& destination) override {
    co_return co_await Open(vmess::Command::kTcp, destination);
  }

  awaitable<std::unique_ptr<PacketConn>> DialPacket(const Destination& destination) override {
    if (Config().packet_encoding == PacketEncoding::kXudp) {
      co_return NewMuxPacketConn(co_await Open(vmess::Command::kMux, destination), destination);
    }
    co_return std::make_unique<VmessPacketConn>(co_await Open(vmess::Command::kUdp, destination), destination);
  }

 private:
  awaitable<std::unique_ptr<VmessStream>> Open(vmess::Command command, const Destination& destination) {
    // Each connection gets its own keys. The stream below must receive this same set, or it could
    // not open the server's answer.
    auto keys = vmess::NewSessionKeys();
    // The header carries Unix time in seconds, which the server compares with its own clock, so
    // this has to be the system clock and not a steady one.
    int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
    auto header = vmess::SealRequestHeader(Config().id, keys, Config().vmess_security, command, destination.address,
                                           destination.port, now);
    auto inner = co_await ConnectServer();
    co_await inner->Write(header);
    co_return std::make_unique<VmessStream>(std::move(inner), keys, Config().vmess_security);
  }
};

}  // namespace

std::unique_ptr<Outbound> NewVmessOutbound(std::string tag, ServerConfig config, Dialer dialer,
                                           transport::Transport transport) {
  return std::make_unique<VmessOutbound>(std::move(tag), std::move(config), std::move(dialer), std::move(transport));
}

}  // namespace orlix::engine::protocols
