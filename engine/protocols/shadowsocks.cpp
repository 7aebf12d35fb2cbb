/*
 * Carries TCP streams and UDP datagrams to a Shadowsocks server, sealed with keys derived from the
 * password. The outbound computes the master key once and hands it to each connection. A stream
 * sends its salt and the sealed destination first, then data cut into sealed chunks; the other
 * direction has a salt of its own, which must be read before anything can be opened. Datagrams
 * bypass the configured transport and go over a UDP socket, each with its own salt and address.
 */
#include <cstring>
#include <vector>

#include "common/crypto/random.h"
#include "engine/protocols/address_codec.h"
#include "engine/protocols/server_outbound.h"
#include "engine/protocols/shadowsocks_codec.h"
#include "engine/transport/buffered_reader.h"

namespace orlix::engine::protocols {

namespace {

using shadowsocks::ChunkCipher;
using transport::BufferedReader;
using transport::ThrowProtocolError;

// Room for several chunks, so one read from the server serves several.
constexpr size_t kReadCapacity = 64 * 1024;

class ShadowsocksStream final : public Stream {
 public:
  ShadowsocksStream(std::unique_ptr<Stream> inner, ChunkCipher sealer, const shadowsocks::Method& method,
                    crypto::Bytes master)
      : inner_(std::move(inner)), reader_(*inner_, kReadCapacity), sealer_(std::move(sealer)), method_(method),
        master_(std::move(master)) {}

  // Fills `buffer` with as many chunks as have arrived; waits only while
  // nothing is decoded yet.
  awaitable<size_t> ReadSome(std::span<uint8_t> buffer) override {
    size_t done = 0;
    while (done < buffer.size()) {
      if (pending_.empty()) {
        std::optional<std::span<uint8_t>> next;
        // Only the first chunk may be waited for. Once something is decoded, TryChunk takes what
        // is already buffered, so the caller gets its bytes without delay.
        if (done == 0) {
          next = co_await ReadChunk();
        } else {
          next = TryChunk();
        }
        // With nothing decoded this is the end of the stream and the result is 0; otherwise the
        // buffered data has merely run out.
        if (!next) break;
        // A chunk of length zero leaves pending_ empty, so the loop fetches another instead of
        // returning 0, which would look like the end.
        pending_ = *next;
      }
      size_t n = std::min(buffer.size() - done, pending_.size());
      std::memcpy(buffer.data() + done, pending_.data(), n);
      pending_ = pending_.subspan(n);
      done += n;
    }
    co_return done;
  }

  awaitable<void> WaitReadable() override {
    // Bytes already decoded are unknown to reader_, so waiting on it first could stall while data
    // is at hand.
    if (!pending_.empty()) co_return;
    co_await reader_.WaitReadable();
  }

  // The buffer lives only for the write, so quiet connections hold none.
  awaitable<void> Write(std::span<const uint8_t> data) override {
    std::vector<uint8_t> out;
    Seal(data, out);
    co_await inner_->Write(out);
  }

  // The salt and the sealed destination go in the first write.
  awaitable<void> WriteFirst(std::span<const uint8_t> salt, std::span<const uint8_t> address) {
    // The salt goes in clear, as the server needs it to derive the key for the chunk behind it.
    std::vector<uint8_t> out(salt.begin(), salt.end());
    Seal(address, out);
    co_await inner_->Write(out);
  }

  awaitable<void> ShutdownWrite() override { co_await inner_->ShutdownWrite(); }
  void Close() override { inner_->Close(); }

 private:
  // The next chunk's plain bytes; nullopt at a clean end between chunks.
  awaitable<std::optional<std::span<uint8_t>>> ReadChunk() {
    // The server's cipher can only be made once its salt has arrived, so this happens on the first
    // read.
    if (!opener_) {
      if (co_await reader_.AtEnd()) co_return std::nullopt;
      auto salt = co_await reader_.Exactly(method_.key_size);
      auto c = ChunkCipher::New(method_, master_, salt);
      if (!c) ThrowProtocolError("shadowsocks: " + c.error().Text());
      opener_.emplace(std::move(*c));
    }
    if (!next_len_) {
      if (co_await reader_.AtEnd()) co_return std::nullopt;
      TakeLength(co_await reader_.Exactly(ChunkCipher::kLengthSize));
    }
    // There is no check for the end here: once a length has been read, a close before its payload
    // is an error.
    co_return OpenChunk(co_await reader_.Exactly(*next_len_ + ChunkCipher::kTag));
  }

  // Never waits. If the length is here but the payload isn't, the length stays in next_len_, since
  // its bytes are consumed and its nonce is used up; the next call carries on from there.
  std::optional<std::span<uint8_t>> TryChunk() {
    if (!opener_) return std::nullopt;
    if (!next_len_) {
      auto field = reader_.TryExactly(ChunkCipher::kLengthSize);
      if (!field) return std::nullopt;
      TakeLength(*field);
    }
    auto sealed = reader_.TryExactly(*next_len_ + ChunkCipher::kTag);
    if (!sealed) return std::nullopt;
    return OpenChunk(*sealed);
  }

  void TakeLength(std::span<uint8_t> field) {
    auto n = opener_->OpenLength(field);
    if (!n) ThrowProtocolError("shadowsocks: server's data does not authenticate (wrong password?)");
    next_len_ = *n;
  }
  std::span<uint8_t> OpenChunk(std::span<uint8_t> sealed) {
    size_t n = *next_len_;
    // Cleared so that the next call reads a new length. The plain bytes returned below lie in the
    // reader's buffer, so they must be used up before the reader is asked for more.
    next_len_.reset();
    if (!opener_->OpenPayload(sealed)) ThrowProtocolError("shadowsocks: server's data does not authenticate");
    return sealed.first(n);
  }

  void Seal(std::span<const uint8_t> data, std::vector<uint8_t>& out) {
    // Rounds up: kMaxPayload + 1 bytes make 2 chunks, each adding a sealed length and a tag. Empty
    // data makes none.
    size_t chunks = (data.size() + ChunkCipher::kMaxPayload - 1) / ChunkCipher::kMaxPayload;
    out.reserve(out.size() + data.size() + chunks * (ChunkCipher::kLengthSize + ChunkCipher::kTag));
    while (!data.empty()) {
      size_t n = std::min(data.size(), ChunkCipher::kMaxPayload);
      sealer_.Seal(data.first(n), out);
      data = data.subspan(n);
    }
  }

  // Must stay ahead of reader_, which is initialised with a reference to the stream.
  std::unique_ptr<Stream> inner_;
  BufferedReader reader_;
  ChunkCipher sealer_;
  std::optional<ChunkCipher> opener_;
  std::optional<size_t> next_len_;
  shadowsocks::Method method_;
  crypto::Bytes master_;
  std::span<uint8_t> pending_;
};

// One UDP socket to the server; every datagram is its own sealed packet.
class ShadowsocksPacketConn final : public PacketConn {
 public:
  ShadowsocksPacketConn(udp::socket socket, udp::endpoint server, const shadowsocks::Method& method,
                        const crypto::Bytes& master)
      : socket_(std::move(socket)), server_(server), method_(method), master_(master), in_(65536) {}

  awaitable<void> SendTo(std::span<const uint8_t> datagram, const Destination& to) override {
    // Scratch space, finished with before the send suspends.
    plain_.clear();
    AppendSocksAddress(plain_, to.address, to.port);
    plain_.insert(plain_.end(), datagram.begin(), datagram.end());
    auto packet = shadowsocks::SealPacket(method_, master_, plain_);
    if (!packet) ThrowProtocolError("shadowsocks: " + packet.error().Text());
    co_await socket_.async_send_to(asio::buffer(*packet), server_, use_awaitable);
  }

  awaitable<size_t> ReceiveFrom(std::span<uint8_t> buffer, Destination& from) override {
    for (;;) {
      udp::endpoint sender;
      size_t n = co_await socket_.async_receive_from(asio::buffer(in_), sender, use_awaitable);
      if (sender != server_) continue;  // only the server speaks on this socket
      auto plain = shadowsocks::OpenPacket(method_, master_, std::span<uint8_t>(in_.data(), n));
      if (!plain) continue;  // forged or damaged: dropped like any bad datagram
      auto addr = ParseSocksAddress(*plain);
      if (!addr) continue;
      auto payload = plain->subspan(addr->size);
      // A datagram larger than the caller's buffer is cut off and the rest is lost.
      size_t copied = std::min(payload.size(), buffer.size());
      std::memcpy(buffer.data(), payload.data(), copied);
      // The sender to report is the one named inside the packet; the socket itself only ever sees
      // the server.
      from = Destination{addr->address, addr->port, Network::kUdp};
      co_return copied;
    }
  }

  void Close() override {
    boost::system::error_code ec;
    socket_.close(ec);
  }

 private:
  udp::socket socket_;
  udp::endpoint server_;
  shadowsocks::Method method_;
  crypto::Bytes master_;
  std::vector<uint8_t> in_, plain_;
};

class ShadowsocksOutbound final : public ServerOutbound {
 public:
  // The base is built first, so Config() can be read here, whereas the `config` parameter has been
  // moved from by then.
  ShadowsocksOutbound(std::string tag, ServerConfig config, Dialer dialer, transport::Transport transport)
      : ServerOutbound(std::move(tag), std::move(config), std::move(dialer), std::move(transport)),
        master_(shadowsocks::MasterKey(Config().password, Config().method.key_size)) {}

  awaitable<std::unique_ptr<Stream>> DialStream(const Destination& destination) override {
    const auto& m = Config().method;
    // A new random salt for each stream gives it its own key. Repeating one would reuse key and
    // nonces together, which breaks AEAD ciphers.
    std::vector<uint8_t> salt(m.key_size);
    if (auto r = crypto::RandomFill(salt); !r) ThrowProtocolError("shadowsocks: " + r.error().Text());
    auto sealer = ChunkCipher::New(m, master_, salt);
    if (!sealer) ThrowProtocolError("shadowsocks: " + sealer.error().Text());
    std::vector<uint8_t> address;
    // Encoded before connecting, so a domain too long to encode fails without opening a
    // connection.
    AppendSocksAddress(address, destination.address, destination.port);
    auto inner = co_await ConnectServer();
    auto s = std::make_unique<ShadowsocksStream>(std::move(inner), std::move(*sealer), m, master_);
    co_await s->WriteFirst(salt, address);
    co_return s;
  }

  // The destination is ignored because SendTo names one for each datagram.
  awaitable<std::unique_ptr<PacketConn>> DialPacket(const Destination&) override {
    auto ips = co_await DialerOf().Resolve(Config().address);
    if (ips.empty()) ThrowProtocolError("shadowsocks: server address does not resolve");
    udp::endpoint server(ips.front(), Config().port);
    // The socket's address family has to match the server address chosen above.
    auto socket = co_await DialerOf().OpenUdp(server.address().is_v6());
    co_return std::make_unique<ShadowsocksPacketConn>(std::move(socket), server, Config().method, master_);
  }

 private:
  crypto::Bytes master_;
};

}  // namespace

std::unique_ptr<Outbound> NewShadowsocksOutbound(std::string tag, ServerConfig config, Dialer dialer,
                                                 transport::Transport transport) {
  return std::make_unique<ShadowsocksOutbound>(std::move(tag), std::move(config), std::move(dialer),
                                               std::move(transport));
}

}  // namespace orlix::engine::protocols
