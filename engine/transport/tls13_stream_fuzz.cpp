// What a hostile server can send after a TLS 1.3 handshake: records sealed
// under the keys the stream holds, with content types and contents of the
// input's choosing, then whatever bytes are left, unsealed. The stream must
// deliver, fail with an error or end, never crash.
//
// Input: [type][length, 2 bytes][content] repeated; a piece shorter than its
// length goes out raw. A sealed key update moves the sealing key on too.

#include <cstddef>
#include <cstdint>

#include "engine/transport/tls13_record.h"
#include "engine/transport/tls13_stream.h"

using namespace orlix::engine;
using namespace orlix::engine::transport;

namespace {

std::vector<uint8_t> Wire(std::span<const uint8_t> in, const orlix::crypto::Bytes& secret) {
  auto seal = tls13::RecordProtection::New(0x1301, secret, tls13::RecordProtection::Direction::kSeal);
  std::vector<uint8_t> wire;
  while (in.size() >= 3) {
    size_t size = std::min<size_t>(static_cast<size_t>(in[1]) << 8 | in[2], tls13::kMaxContent);
    if (in.size() < 3 + size) break;
    auto type = static_cast<tls13::ContentType>(in[0]);
    auto content = in.subspan(3, size);
    size_t at = wire.size();
    wire.resize(at + tls13::SealedSize(size));
    seal->Seal(type, content, wire.data() + at);
    if (type == tls13::kHandshake && size == 5 && content[0] == 24) (void)seal->Update();
    in = in.subspan(3 + size);
  }
  wire.insert(wire.end(), in.begin(), in.end());
  return wire;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const orlix::crypto::Bytes secret(32, 7);
  std::vector<uint8_t> wire = Wire({data, size}, secret);

  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket ours(io), server(io);
  ours.connect(acceptor.local_endpoint());
  acceptor.accept(server);
  // Everything arrives as the input left over from the handshake, then the
  // server's end of stream.
  server.shutdown(tcp::socket::shutdown_send);
  std::span<const uint8_t> unread = std::span(wire).first(std::min<size_t>(wire.size(), 64 * 1024));
  auto stream = NewTls13Stream(ours, Tls13Secrets{0x1301, secret, secret}, unread, TlsKeyLimits{});
  if (!stream) __builtin_trap();
  asio::co_spawn(io, [&]() -> awaitable<void> {
    std::vector<uint8_t> buf(1000);
    try {
      while (co_await (*stream)->ReadSome(buf) > 0) {
      }
    } catch (const std::exception&) {
    }
  }, asio::detached);
  io.run();
  return 0;
}
