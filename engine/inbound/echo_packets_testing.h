/*
 * Loops datagrams back inside one object: SendTo and Push append a payload with its address to
 * queue_, and ReceiveFrom hands them out in order, reporting that address as the sender. signal_
 * is a timer used as a wake-up, cancelled when a datagram is queued or the flow closes. The first
 * Close is counted in the caller's counter, which must outlive the object.
 */
#pragma once
// Test support: a packet flow that answers every datagram with itself, can
// be handed datagrams the remote side sends unasked, and counts closes.

#include <algorithm>
#include <atomic>
#include <deque>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/outbound.h"

namespace orlix::engine::testing {

class EchoPackets final : public PacketConn {
 public:
  EchoPackets(const asio::any_io_executor& ex, std::atomic<int>& closed) : signal_(ex), closed_(closed) {}
  awaitable<void> SendTo(std::span<const uint8_t> d, const Destination& to) override {
    queue_.emplace_back(std::vector<uint8_t>(d.begin(), d.end()), to);
    signal_.cancel();
    co_return;
  }
  awaitable<size_t> ReceiveFrom(std::span<uint8_t> b, Destination& from) override {
    // The timer is set to the far end of time, so a cancel is what ends the wait, and
    // redirect_error keeps that from throwing. The state is checked before each wait, so a cancel
    // sent while nobody waits loses nothing.
    while (queue_.empty() && !done_) {
      signal_.expires_at(asio::steady_timer::time_point::max());
      boost::system::error_code ec;
      co_await signal_.async_wait(asio::redirect_error(use_awaitable, ec));
    }
    if (done_) throw boost::system::system_error(asio::error::operation_aborted);
    auto [d, to] = std::move(queue_.front());
    queue_.pop_front();
    from = to;
    size_t n = std::min(d.size(), b.size());
    std::copy_n(d.begin(), n, b.begin());
    co_return n;
  }
  // A datagram the remote side sends unasked.
  void Push(std::string_view payload, const Destination& from) {
    queue_.emplace_back(std::vector<uint8_t>(payload.begin(), payload.end()), from);
    signal_.cancel();
  }
  void Close() override {
    if (done_) return;
    done_ = true;
    ++closed_;
    signal_.cancel();
  }

 private:
  asio::steady_timer signal_;
  std::atomic<int>& closed_;
  std::deque<std::pair<std::vector<uint8_t>, Destination>> queue_;
  bool done_ = false;
};

}  // namespace orlix::engine::testing
