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

  void NewWindow() { window = reads = records = record_bytes = 0; }

  void Leave() {
    bulk = false;
    NewWindow();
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
  size_t window = 0, reads = 0;          // bytes received in this window, in so many reads
  size_t records = 0, record_bytes = 0;  // records taken in it, and their size
  bool bulk = false;
  bool read_this_period = false;
  bool live = true;
};

ReadBatching::ReadBatching(tcp::socket& socket) : state_(std::make_shared<State>(socket)) {}

ReadBatching::~ReadBatching() {
  state_->live = false;
  state_->guard.cancel();
}

void ReadBatching::Record(size_t size) {
  ++state_->records;
  state_->record_bytes += size;
}

void ReadBatching::Received(size_t n) {
  State& s = *state_;
  s.read_this_period = true;
  s.window += n;
  ++s.reads;
  if (s.window < kWindow) return;
  bool small_records = s.record_bytes < kSmallRecord * s.records;
  bool small_reads = s.window < kBatch * s.reads;  // in bulk the mark makes them large
  s.NewWindow();
  if (s.bulk && !small_records) {
    s.Leave();
  } else if (!s.bulk && small_records && small_reads && s.SetWatermark(kBatch)) {
    s.bulk = true;
    s.read_this_period = false;
    State::Arm(state_);
  }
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
