#pragma once
// lwIP as a catch-all endpoint: every TCP connection and UDP datagram that
// enters through the TUN device is accepted whatever its destination, and
// handed on as a flow. lwIP keeps one stack per process and is driven from
// one thread: every call here runs on the executor the stack was made for.

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <unordered_set>
#include <vector>

#include "common/error.h"
#include "engine/core/asio.h"
#include "engine/core/stream.h"

struct pbuf;
struct tcp_pcb;
struct udp_pcb;
struct netif;

namespace orlix::engine::tun {

class NetStack;

// One TCP connection from the system, as the engine's client stream. The
// receive window closes while the relay does not read, which throttles the
// application; writes wait while lwIP's send buffer is full.
class TcpFlow final : public Stream {
 public:
  TcpFlow(NetStack& stack, tcp_pcb* pcb);
  ~TcpFlow() override;

  awaitable<size_t> ReadSome(std::span<uint8_t> buffer) override;
  awaitable<void> Write(std::span<const uint8_t> data) override;
  awaitable<void> ShutdownWrite() override;
  void Close() override;
  void CancelRead() override;
  awaitable<void> WaitReadable() override;

  // lwIP's callbacks.
  void OnReceived(pbuf* p);
  void OnSent();
  void OnError();
  // Ends the connection at once with a reset (the stack is going away, or
  // the other side of the relay failed).
  void Abort() override;

 private:
  void detach();
  void finishIfDone();
  awaitable<void> waitOn(asio::steady_timer& signal);

  NetStack& stack_;
  tcp_pcb* pcb_;
  std::deque<pbuf*> queue_;  // received, not yet read
  size_t offset_ = 0;        // bytes of the first one already read
  bool eof_ = false;
  bool failed_ = false;
  bool write_shut_ = false;
  bool reading_ = false;
  bool read_cancelled_ = false;
  asio::steady_timer readable_;
  asio::steady_timer writable_;
};

// Which datagram a fragment belongs to.
struct FragmentKey {
  std::array<uint8_t, 16> source{};
  std::array<uint8_t, 16> destination{};
  uint32_t id = 0;
  uint8_t protocol = 0;
  bool operator==(const FragmentKey&) const = default;
  static FragmentKey Of(const uint8_t* source, const uint8_t* destination, size_t size, uint32_t id, uint8_t protocol) {
    FragmentKey k;
    std::copy_n(source, size, k.source.begin());
    std::copy_n(destination, size, k.destination.begin());
    k.id = id;
    k.protocol = protocol;
    return k;
  }
};

class NetStack {
 public:
  struct Handlers {
    // A new connection from `client` to `destination`.
    std::function<void(std::unique_ptr<TcpFlow> flow, tcp::endpoint client, tcp::endpoint destination)> tcp;
    // A datagram from `client` to `destination`; the payload is valid during the call.
    std::function<void(const udp::endpoint& client, const udp::endpoint& destination, std::span<const uint8_t>)> udp;
    // A packet for the system.
    std::function<void(std::span<const uint8_t> packet)> output;
  };

  // Takes the process's lwIP stack; fails while another instance holds it.
  // With `large_segments` the output takes TCP segments of up to 64 KiB
  // with their checksum left unfilled (see Device::TakesLargeSegments).
  static Result<std::unique_ptr<NetStack>> Create(const asio::any_io_executor& executor, int mtu, Handlers handlers,
                                                  bool large_segments = false);
  ~NetStack();
  NetStack(const NetStack&) = delete;
  NetStack& operator=(const NetStack&) = delete;

  const asio::any_io_executor& Executor() const { return executor_; }

  // A packet from the system; `p` holds exactly the packet and is consumed.
  void Input(pbuf* p);
  // A datagram to `client` that appears to come from `from`.
  void SendUdp(const udp::endpoint& from, const udp::endpoint& client, std::span<const uint8_t> payload);
  // Starts lwIP's timers.
  void Start();
  // Aborts every connection and stops the timers; nothing reaches the
  // handlers afterwards.
  void Shutdown();

  // Used by TcpFlow and the lwIP callbacks.
  void Forget(TcpFlow* flow) { flows_.erase(flow); }
  void Accepted(tcp_pcb* pcb);
  void Received(udp_pcb* pcb, pbuf* p, const void* src_addr, uint16_t src_port);
  void Output(pbuf* p);

 private:
  NetStack(const asio::any_io_executor& executor, Handlers handlers);
  void tick();

  asio::any_io_executor executor_;
  Handlers handlers_;
  std::unique_ptr<netif> netif_;
  tcp_pcb* listener_ = nullptr;
  udp_pcb* udp_ = nullptr;
  asio::steady_timer timer_;
  std::unordered_set<TcpFlow*> flows_;
  std::vector<uint8_t> scratch_;  // for packets lwIP built from several pieces
  std::deque<std::pair<FragmentKey, uint16_t>> fragment_ports_;  // recent first fragments
  bool large_segments_ = false;
  bool shut_ = false;
};

}  // namespace orlix::engine::tun
