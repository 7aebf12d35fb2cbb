#include "engine/runtime/relay.h"

namespace orlix::engine {
namespace {

using Clock = std::chrono::steady_clock;

// Closes both streams when no byte moved for the current limit. The limit
// shrinks once one direction has ended, as a half-closed connection should
// not linger.
class IdleWatch {
 public:
  IdleWatch(const asio::any_io_executor& ex, Stream& a, Stream& b, std::chrono::seconds limit)
      : state_(std::make_shared<State>(ex, a, b, limit)) {
    arm(state_, limit);
  }
  ~IdleWatch() {
    state_->live = false;
    state_->timer.cancel();
  }
  void Touch() { state_->last = Clock::now(); }
  void Shrink(std::chrono::seconds limit) {
    state_->limit = limit;
    state_->last = Clock::now();
    arm(state_, limit);
  }

 private:
  struct State {
    State(const asio::any_io_executor& ex, Stream& a_, Stream& b_, std::chrono::seconds l)
        : timer(ex), a(a_), b(b_), limit(l), last(Clock::now()) {}
    asio::steady_timer timer;
    Stream& a;
    Stream& b;
    std::chrono::seconds limit;
    Clock::time_point last;
    bool live = true;
  };
  static void arm(const std::shared_ptr<State>& s, std::chrono::steady_clock::duration after) {
    s->timer.expires_after(after);
    s->timer.async_wait([s](const boost::system::error_code& ec) {
      if (ec || !s->live) return;
      auto due = s->last + s->limit;
      if (Clock::now() >= due) {
        s->a.Close();
        s->b.Close();
        return;
      }
      arm(s, due - Clock::now());
    });
  }
  std::shared_ptr<State> state_;
};

// One direction. Returns true when it ended cleanly (EOF passed on).
awaitable<bool> pump(Worker& worker, Stream& from, Stream& to, std::atomic<uint64_t>* counter, IdleWatch& idle) {
  BufferPool& pool = worker.Buffers();
  std::unique_ptr<uint8_t[]> buf;
  bool clean = false;
  try {
    while (true) {
      if (!buf) {
        // Hold no buffer while the connection is quiet.
        co_await from.WaitReadable();
        buf = pool.Get();
      }
      size_t n = co_await from.ReadSome({buf.get(), BufferPool::kBufferSize});
      if (n == 0) {
        co_await to.ShutdownWrite();
        clean = true;
        break;
      }
      idle.Touch();
      // Counted before the write, so the figure never lags bytes the other
      // end already has: a close right after the last read cancels the
      // write's completion, and a count after it would be lost.
      if (counter) counter->fetch_add(n, std::memory_order_relaxed);
      co_await to.Write({buf.get(), n});
      if (n < BufferPool::kBufferSize) pool.Put(std::move(buf));
    }
  } catch (const std::exception&) {
    // A failed direction, a server's cut-short download say, reaches the
    // other end as a reset rather than as a clean end.
    from.Abort();
    to.Abort();
  }
  pool.Put(std::move(buf));
  co_return clean;
}

}  // namespace

awaitable<void> Relay(Worker& worker, Stream& client, Stream& server, RelayCounters counters, RelayLimits limits) {
  auto ex = co_await asio::this_coro::executor;
  IdleWatch idle(ex, client, server, limits.idle);

  struct Join {
    explicit Join(const asio::any_io_executor& e) : signal(e, asio::steady_timer::time_point::max()) {}
    asio::steady_timer signal;
    bool done = false;
  };
  auto join = std::make_shared<Join>(ex);
  bool uplink_done = false;
  asio::co_spawn(
      ex,
      [&]() -> awaitable<void> {
        bool clean = co_await pump(worker, server, client, counters.downlink, idle);
        if (clean && !uplink_done) idle.Shrink(limits.uplink_only);
      },
      [join](std::exception_ptr) {
        join->done = true;
        join->signal.cancel();
      });

  bool clean = co_await pump(worker, client, server, counters.uplink, idle);
  uplink_done = true;
  if (clean && !join->done) idle.Shrink(limits.downlink_only);
  while (!join->done) {
    boost::system::error_code ec;
    co_await join->signal.async_wait(asio::redirect_error(use_awaitable, ec));
  }
}

}  // namespace orlix::engine
