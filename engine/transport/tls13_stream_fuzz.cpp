// What a hostile server can send after a TLS 1.3 handshake: records sealed
// under the keys the stream holds, with content types, contents and padding
// of the input's choosing, and raw bytes, arriving through the socket in
// pieces of varied size behind some left over from the handshake. The
// stream must deliver, fail with an error or end, never crash.
//
// Input: four setting bytes, then pieces.
//   [suite][handshake leftovers][seed][key limit]
//     suite: 0x1301 + byte % 3; leftovers: byte * 97 bytes of the wire go in
//     as input the handshake's reader left; seed: picks the sizes of the
//     socket writes and of the reader's buffers; key limit: 0 keeps the
//     stream's own, else records per key before an update (refused at four
//     times that), so the limits are reached.
//   piece: [kind][length, 2 bytes][padding][content]
//     kind < 0x80: a record sealed with that inner type and padding * 64
//     zero bytes; a handshake record ending in a KeyUpdate moves the sealing
//     key on. kind >= 0x80: the content goes out raw.
// The reader answers every read with a write of its own now and then, and
// half-closes at the end. The seed corpus holds valid sealed sequences:
// key updates asked for and not, tickets in pieces, padding, alerts.

#include <sys/ioctl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <boost/asio/write.hpp>

#include "engine/transport/tls13_stream.h"
#include "engine/transport/tls13_test_sealer.h"

using namespace orlix::engine;
using namespace orlix::engine::transport;

namespace {

constexpr size_t kMaxInput = 1 << 16;
constexpr size_t kSizes[] = {1, 5, 7, 100, 1000, 5000, 16384, 16406, 32768, 65536};

struct Input {
  uint16_t suite = 0x1301;
  size_t leftovers = 0;
  uint32_t seed = 0;
  TlsKeyLimits limits;
  std::vector<uint8_t> wire;
};

bool EndsInKeyUpdate(std::span<const uint8_t> content) {
  static constexpr uint8_t kHeader[] = {24, 0, 0, 1};
  return content.size() >= 5 && std::memcmp(content.data() + content.size() - 5, kHeader, 4) == 0;
}

// A traffic secret of the suite's hash size.
const orlix::crypto::Bytes& Secret(uint16_t suite) {
  static const orlix::crypto::Bytes sha256(32, 7), sha384(48, 7);
  return suite == 0x1302 ? sha384 : sha256;
}

Input Parse(std::span<const uint8_t> in) {
  Input input;
  if (in.size() < 4) return input;
  input.suite = static_cast<uint16_t>(0x1301 + in[0] % 3);
  input.leftovers = in[1] * size_t{97};
  input.seed = in[2];
  if (in[3] != 0) input.limits = {.update_after = in[3], .refuse_after = 4u * in[3]};
  in = in.subspan(4);
  tls13_testing::Sealer sealer(input.suite, Secret(input.suite));
  while (in.size() >= 4) {
    uint8_t kind = in[0];
    size_t size = std::min<size_t>(static_cast<size_t>(in[1]) << 8 | in[2], in.size() - 4);
    size_t padding = in[3] * size_t{64};
    auto content = in.subspan(4, size);
    in = in.subspan(4 + size);
    if (kind >= 0x80) {
      input.wire.insert(input.wire.end(), content.begin(), content.end());
      continue;
    }
    auto record = sealer.Record(kind, content, padding);
    input.wire.insert(input.wire.end(), record.begin(), record.end());
    if (kind == 22 && EndsInKeyUpdate(content)) sealer.Update();
  }
  return input;
}

// The sizes a run takes, one after another, from its seed.
class Sizes {
 public:
  explicit Sizes(uint32_t seed) : state_(seed * 2654435761u + 1) {}
  size_t Next() {
    state_ = state_ * 1103515245u + 12345u;
    return kSizes[(state_ >> 16) % std::size(kSizes)];
  }
  bool Coin() { return Next() < 1000; }

 private:
  uint32_t state_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Inputs longer than a few records only take longer to run.
  static std::vector<char*> args(*argv, *argv + *argc);
  static char max_len[] = "-max_len=65536";
  static_assert(sizeof max_len == sizeof "-max_len=" + 5 && kMaxInput == 65536);
  for (char* a : args) {
    if (std::strncmp(a, "-max_len=", 9) == 0) return 0;
  }
  args.push_back(max_len);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size() - 1);
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  Input input = Parse({data, size});
  const orlix::crypto::Bytes& secret = Secret(input.suite);

  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket ours(io), server(io);
  // libFuzzer's timer signal can interrupt these: the input is then skipped.
  boost::system::error_code setup;
  ours.connect(acceptor.local_endpoint(), setup);
  if (!setup) acceptor.accept(server, setup);
  if (setup) return 0;
  const int our_fd = ours.native_handle();  // the stream takes the socket over
  std::span<const uint8_t> wire(input.wire);
  std::span<const uint8_t> unread = wire.first(std::min(wire.size(), input.leftovers));
  wire = wire.subspan(unread.size());
  auto stream = NewTls13Stream(ours, Tls13Secrets{input.suite, secret, secret}, unread, input.limits);
  if (!stream) __builtin_trap();
  bool reader_done = false;

  // The server: one piece at a time, each once the reader has taken the
  // last, so the reads see these boundaries; then its FIN.
  asio::co_spawn(io, [&]() -> awaitable<void> {
    Sizes sizes(input.seed ^ 0x5a5a);
    boost::system::error_code ec;
    while (!wire.empty() && !reader_done && !ec) {
      size_t n = std::min(wire.size(), sizes.Next());
      co_await asio::async_write(server, asio::buffer(wire.data(), n), asio::redirect_error(use_awaitable, ec));
      wire = wire.subspan(n);
      int waiting = 1;
      while (!reader_done && ioctl(our_fd, FIONREAD, &waiting) == 0 && waiting > 0) {
        co_await asio::post(io, use_awaitable);
      }
    }
    server.shutdown(tcp::socket::shutdown_send, ec);
    uint8_t sink[4096];  // what the reader sends, until it closes
    while (!ec) co_await server.async_read_some(asio::buffer(sink), asio::redirect_error(use_awaitable, ec));
  }, asio::detached);

  asio::co_spawn(io, [&]() -> awaitable<void> {
    Sizes sizes(input.seed);
    std::vector<uint8_t> buf(65536);
    try {
      while (co_await (*stream)->ReadSome(std::span(buf).first(sizes.Next())) > 0) {
        if (sizes.Coin()) co_await (*stream)->Write(std::span(buf).first(sizes.Next()));
      }
      co_await (*stream)->ShutdownWrite();
    } catch (const std::exception&) {
    }
    reader_done = true;
    (*stream)->Close();
  }, asio::detached);
  io.run();
  return 0;
}
