/*
 * Waits on condition variables, so that both a sleep and a pending timer can be ended early.
 */
#include "common/clock.h"

#include <condition_variable>
#include <mutex>

#include "common/detached.h"

namespace orlix {

bool RealClock::Sleep(std::chrono::nanoseconds d, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate is never true, so a spurious wake-up goes back to waiting; only the time or a
  // stop request ends it.
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

namespace {

struct RealTimer final : Timer {
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
  bool fired = false;

  bool Stop() override {
    std::lock_guard lock(mu);
    if (fired || stopped) return false;
    stopped = true;
    cv.notify_all();
    return true;
  }
};

}  // namespace

std::shared_ptr<Timer> RealClock::After(std::chrono::nanoseconds d, std::function<void()> fn) {
  auto t = std::make_shared<RealTimer>();
  RunDetached([t, d, fn = std::move(fn)] {
    {
      std::unique_lock lock(t->mu);
      if (t->cv.wait_for(lock, d, [&] { return t->stopped; })) return;
      // Set under the lock that Stop() takes, so a Stop() that returns true means `fn` will never
      // run.
      t->fired = true;
    }
    // Runs without the lock, so `fn` may itself call Stop().
    fn();
  });
  return t;
}

}  // namespace orlix
