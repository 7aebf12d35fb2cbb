#pragma once
// A time limit on a phase of a connection (connecting, a handshake): when it
// passes, `on_expiry` runs (typically closing the socket, which makes the
// pending operation fail). Leaving the scope disarms it.
//
// Every connection of the engine lives on one single-threaded io_context, so
// the expiry handler never runs concurrently with the coroutine that owns it.

#include <chrono>
#include <functional>
#include <memory>

#include "engine/core/asio.h"

namespace orlix::engine {

class Deadline {
 public:
  Deadline(const asio::any_io_executor& executor, std::chrono::steady_clock::duration after,
           std::function<void()> on_expiry);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // True once the limit passed (so a failure can be reported as a time-out).
  bool Expired() const { return state_->expired; }

 private:
  struct State {
    bool armed = true;
    bool expired = false;
    std::function<void()> on_expiry;
  };
  std::shared_ptr<State> state_;
  asio::steady_timer timer_;
};

}  // namespace orlix::engine
