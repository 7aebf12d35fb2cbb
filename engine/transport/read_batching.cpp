#include "engine/transport/read_batching.h"

namespace orlix::engine::transport {

struct ReadBatching::State {
  explicit State(tcp::socket& s) : socket(s), guard(s.get_executor()) {}

  // False when the platform refuses, which leaves the socket as it was.
  bool SetWatermark(int bytes) {
    boost::system::error_code ec;
    socket.set_option(asio::socket_base::receive_low_watermark(bytes), ec);
    return !ec;
  }

  void Leave() {
    bulk = false;
    since_bulk = 0;
    SetWatermark(1);
  }

  static void Arm(const std::shared_ptr<State>& s) {
    s->guard.expires_after(kGuard);
    s->guard.async_wait([s](const boost::system::error_code& ec) {
      if (ec || !s->live || !s->bulk) return;
      if (!s->read_this_period) {
        s->Leave();  // the kernel wakes the reader if anything waits below the old mark
        return;
      }
      s->read_this_period = false;
      Arm(s);
    });
  }

  tcp::socket& socket;
  asio::steady_timer guard;
  size_t since_bulk = 0;
  bool bulk = false;
  bool read_this_period = false;
  bool live = true;
};

ReadBatching::ReadBatching(tcp::socket& socket) : state_(std::make_shared<State>(socket)) {}

ReadBatching::~ReadBatching() {
  state_->live = false;
  state_->guard.cancel();
}

void ReadBatching::Received(size_t n) {
  State& s = *state_;
  if (s.bulk) {
    s.read_this_period = true;
    return;
  }
  s.since_bulk += n;
  if (s.since_bulk < kBulkAfter) return;
  s.since_bulk = 0;
  if (!s.SetWatermark(kBatch)) return;
  s.bulk = true;
  s.read_this_period = false;
  State::Arm(state_);
}

bool ReadBatching::Bulk() const { return state_->bulk; }

awaitable<boost::system::error_code> ReadBatching::Gather() {
  tcp::socket& socket = state_->socket;
  boost::system::error_code ec;
  asio::steady_timer pause(socket.get_executor(), kPause);
  co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
  co_await socket.async_wait(tcp::socket::wait_read, asio::redirect_error(use_awaitable, ec));
  co_return ec;
}

}  // namespace orlix::engine::transport
