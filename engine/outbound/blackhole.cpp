/*
 * Accepts every stream and packet flow without touching the network. A dialed stream discards
 * writes and gives its reader either an immediate end or a fixed 403 response followed by the end.
 * A packet flow discards datagrams, and its reader waits until Close.
 */
#include <string_view>

#include "engine/outbound/outbounds.h"

namespace orlix::engine {
namespace {

constexpr std::string_view kHttpResponse =
    "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nCache-Control: max-age=3600, public\r\nContent-Length: 0\r\n\r\n";

// Swallows what it is sent and ends at once (after the optional response), so
// the client sees its connection closed.
class BlackholeStream final : public Stream {
 public:
  // pending_ views a string literal, so nothing has to be owned or freed.
  explicit BlackholeStream(bool http) : pending_(http ? kHttpResponse : std::string_view()) {}
  // Hands out what is left of the response, then 0, which is the end of the stream. With the
  // 101-byte response and a 64-byte buffer, successive reads return 64, 37 and 0.
  awaitable<size_t> ReadSome(std::span<uint8_t> buffer) override {
    size_t n = std::min(buffer.size(), pending_.size());
    std::copy_n(pending_.begin(), n, buffer.begin());
    pending_.remove_prefix(n);
    co_return n;
  }
  awaitable<void> Write(std::span<const uint8_t>) override { co_return; }
  awaitable<void> ShutdownWrite() override { co_return; }
  void Close() override {}

 private:
  std::string_view pending_;
};

class BlackholePackets final : public PacketConn {
 public:
  // The timer is set to the largest time point, so in practice only cancel() ends a wait on it.
  explicit BlackholePackets(const asio::any_io_executor& ex) : closed_(ex, asio::steady_timer::time_point::max()) {}
  awaitable<void> SendTo(std::span<const uint8_t>, const Destination&) override { co_return; }
  awaitable<size_t> ReceiveFrom(std::span<uint8_t>, Destination&) override {
    boost::system::error_code ec;
    co_await closed_.async_wait(asio::redirect_error(use_awaitable, ec));
    // Reached once the wait is over; there is never a datagram to return, so the reader gets
    // operation_aborted.
    throw boost::system::system_error(asio::error::operation_aborted);
  }
  void Close() override { closed_.cancel(); }

 private:
  asio::steady_timer closed_;
};

class Blackhole final : public Outbound {
 public:
  explicit Blackhole(const OutboundConfig& c) : Outbound(c.tag), http_(c.blackhole_http) {}
  awaitable<std::unique_ptr<Stream>> DialStream(const Destination&) override {
    co_return std::make_unique<BlackholeStream>(http_);
  }
  awaitable<std::unique_ptr<PacketConn>> DialPacket(const Destination&) override {
    co_return std::make_unique<BlackholePackets>(co_await asio::this_coro::executor);
  }

 private:
  bool http_;
};

}  // namespace

std::unique_ptr<Outbound> NewBlackhole(const OutboundConfig& config) { return std::make_unique<Blackhole>(config); }

}  // namespace orlix::engine
