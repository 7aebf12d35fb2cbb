#pragma once
// Asio for this component; Boost 1.74 needs <utility> first under C++23.
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

namespace orlix::tgws {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
template <class T>
using Task = asio::awaitable<T>;

}  // namespace orlix::tgws

namespace orlix::tgws {

// Runs `on_expire` (on the executor) when `d` passes before this object is
// destroyed; used to close a socket whose operation takes too long.
class Deadline {
 public:
  template <class Ex, class Fn>
  Deadline(Ex ex, std::chrono::steady_clock::duration d, Fn on_expire)
      : state_(std::make_shared<State>(ex)) {
    state_->timer.expires_after(d);
    state_->timer.async_wait([s = state_, fn = std::move(on_expire)](boost::system::error_code ec) {
      if (ec || s->disarmed) return;
      s->expired = true;
      fn();
    });
  }
  ~Deadline() {
    state_->disarmed = true;
    state_->timer.cancel();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  bool expired() const { return state_->expired; }

 private:
  struct State {
    template <class Ex>
    explicit State(Ex ex) : timer(ex) {}
    asio::steady_timer timer;
    bool disarmed = false;
    bool expired = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace orlix::tgws
