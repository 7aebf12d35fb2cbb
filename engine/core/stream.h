#pragma once
// The byte streams and packet flows that inbounds, outbounds and transports
// hand to each other. One virtual call per read or write, never per byte:
// callers pass large buffers and implementations avoid extra copies.
//
// Inside the engine, I/O failures are thrown as boost::system::system_error
// from these coroutines; the engine's public API turns them into Error values.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/core/address.h"
#include "engine/core/asio.h"

namespace orlix::engine {

class Stream {
 public:
  virtual ~Stream() = default;

  // Reads at least one byte into `buffer`; 0 means the peer ended its
  // direction cleanly. Throws on errors and on Close().
  virtual awaitable<size_t> ReadSome(std::span<uint8_t> buffer) = 0;
  // Writes all of `data` (may frame or encrypt it first).
  virtual awaitable<void> Write(std::span<const uint8_t> data) = 0;
  // Ends our direction; the peer's ReadSome then returns 0. Reading goes on.
  virtual awaitable<void> ShutdownWrite() = 0;
  // Drops the connection at once and makes pending operations fail. Safe to
  // call more than once and from any coroutine of the same executor.
  virtual void Close() = 0;
  // Close, and the peer sees the connection broken (a reset), not ended: a
  // transfer cut short must not pass for a complete one.
  virtual void Abort() { Close(); }

  // Completes when a ReadSome would not block. The relay waits here before it
  // takes a buffer, so idle connections hold no buffers. Streams that cannot
  // tell (or hold decoded bytes already) complete at once, which is correct.
  virtual awaitable<void> WaitReadable() { co_return; }

  // Makes a pending ReadSome end with operation_aborted; the stream stays
  // usable. Inbounds' client streams implement it (sniffing waits only so long
  // for the first bytes); other streams are never asked.
  virtual void CancelRead() {}
};

// UDP through an outbound: datagrams to any destination the outbound supports
// (some protocols carry one destination per flow, others many).
class PacketConn {
 public:
  virtual ~PacketConn() = default;

  virtual awaitable<void> SendTo(std::span<const uint8_t> datagram, const Destination& to) = 0;
  // Receives one datagram into `buffer` (truncated if larger) and fills `from`
  // with where it came from. Throws on errors and on Close().
  virtual awaitable<size_t> ReceiveFrom(std::span<uint8_t> buffer, Destination& from) = 0;
  virtual void Close() = 0;
};

// A Stream over a plain TCP socket, the bottom layer of every transport.
class TcpStream final : public Stream {
 public:
  explicit TcpStream(tcp::socket socket) : socket_(std::move(socket)) {}

  awaitable<size_t> ReadSome(std::span<uint8_t> buffer) override;
  awaitable<void> Write(std::span<const uint8_t> data) override;
  awaitable<void> ShutdownWrite() override;
  void Close() override;
  void Abort() override;
  awaitable<void> WaitReadable() override;
  void CancelRead() override;

  tcp::socket& Socket() { return socket_; }

 private:
  tcp::socket socket_;
};

}  // namespace orlix::engine
