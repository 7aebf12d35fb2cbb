#include "service/tgws/pipe.h"

#include <exception>
#include <utility>

namespace orlix::tgws {

namespace {

// Enough to keep the consumer busy; beyond it the producer waits, so a slow
// side slows the other instead of filling memory.
constexpr size_t kMaxQueued = 1 << 20;

}  // namespace

Task<bool> Pipe::put(ByteQueue& batch) {
  while (true) {
    {
      std::lock_guard lock(mu_);
      if (closed_) co_return false;
      if (queued_.Size() < kMaxQueued) {
        if (queued_.Empty()) {
          std::swap(queued_, batch);
        } else {
          queued_.Append(batch.Data());
        }
        batch.Clear();
        wakeLocked(take_waiting_, take_wake_);
        co_return true;
      }
      put_waiting_ = true;
    }
    co_await sleep(put_wake_);
  }
}

Task<bool> Pipe::take(ByteQueue& out) {
  while (true) {
    {
      std::lock_guard lock(mu_);
      if (!queued_.Empty()) {
        out.Clear();
        std::swap(out, queued_);
        wakeLocked(put_waiting_, put_wake_);
        co_return true;
      }
      if (closed_) co_return false;
      take_waiting_ = true;
    }
    co_await sleep(take_wake_);
  }
}

void Pipe::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  wakeLocked(put_waiting_, put_wake_);
  wakeLocked(take_waiting_, take_wake_);
}

// A wake-up is posted to the sleeper's own strand, so it cannot slip in
// between the sleeper's check and its wait.
Task<void> Pipe::sleep(asio::steady_timer& t) {
  boost::system::error_code ec;
  t.expires_at(asio::steady_timer::time_point::max());
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

void Pipe::wakeLocked(bool& waiting, asio::steady_timer& t) {
  if (!waiting) return;
  waiting = false;
  asio::post(t.get_executor(), [&t] { t.cancel(); });
}

void Joinable::start(Strand there, Task<void> task) {
  running_ = true;
  asio::co_spawn(there, std::move(task), [this](std::exception_ptr) {
    asio::post(done_.get_executor(), [this] {
      running_ = false;
      done_.cancel();
    });
  });
}

Task<void> Joinable::join() {
  boost::system::error_code ec;
  while (running_) {
    done_.expires_at(asio::steady_timer::time_point::max());
    co_await done_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

Task<Result<void>> RunOn(Strand home, Strand there, Task<Result<void>> task) {
  Result<void> result = Fail("tgws: task ended early");
  auto run = [](Task<Result<void>> t, Result<void>& out) -> Task<void> { out = co_await std::move(t); };
  Joinable j(home);
  j.start(there, run(std::move(task), result));
  co_await j.join();
  co_return result;
}

}  // namespace orlix::tgws
