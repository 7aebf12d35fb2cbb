/*
 * Runs a callback when a timer ends, through state shared with the handler, which may outlive the
 * Deadline.
 */
#include "engine/core/deadline.h"

namespace orlix::engine {

Deadline::Deadline(const asio::any_io_executor& executor, std::chrono::steady_clock::duration after,
                   std::function<void()> on_expiry)
    : state_(std::make_shared<State>()), timer_(executor, after) {
  state_->on_expiry = std::move(on_expiry);
  timer_.async_wait([state = state_](const boost::system::error_code& ec) {
    if (ec || !state->armed) return;
    state->expired = true;
    state->on_expiry();
  });
}

Deadline::~Deadline() {
  // cancel() cannot recall a handler already queued with success; this flag stops that one.
  state_->armed = false;
  state_->on_expiry = nullptr;
  timer_.cancel();
}

}  // namespace orlix::engine
