/*
 * Keeps simulated time in now_ and moves it only in Advance, so code that sleeps or arms timers
 * can be tested without real delays. One mutex guards the time, the sleeper count and the timer
 * list, and one condition variable announces changes to them. Timer callbacks run with that mutex
 * released.
 */
#include "common/testing/fake_clock.h"

#include <algorithm>

namespace orlix {

struct FakeClock::FakeTimer final : Timer {
  FakeClock* clock;
  SysTime deadline;
  std::function<void()> fn;
  bool done = false;

  bool Stop() override {
    std::lock_guard lock(clock->mu_);
    if (done) return false;
    done = true;
    // Dropping the list's reference here takes the timer out of the Waiters count at once.
    std::erase_if(clock->timers_, [this](const auto& p) { return p.get() == this; });
    return true;
  }
};

FakeClock::FakeClock(SysTime start) : now_(start) {}

FakeClock::~FakeClock() {
  std::lock_guard lock(mu_);
  for (auto& t : timers_) t->done = true;
  timers_.clear();
}

SysTime FakeClock::Now() {
  std::lock_guard lock(mu_);
  return now_;
}

bool FakeClock::Sleep(std::chrono::nanoseconds d, std::stop_token stop) {
  std::unique_lock lock(mu_);
  SysTime until = now_ + std::chrono::duration_cast<SysTime::duration>(d);
  ++sleepers_;
  cv_.notify_all();
  // The result is the predicate's value, so a stop before the deadline gives false, while a zero
  // or negative duration gives true at once.
  bool reached = cv_.wait(lock, stop, [&] { return now_ >= until; });
  --sleepers_;
  return reached;
}

std::shared_ptr<Timer> FakeClock::After(std::chrono::nanoseconds d, std::function<void()> fn) {
  auto t = std::make_shared<FakeTimer>();
  t->clock = this;
  t->fn = std::move(fn);
  std::lock_guard lock(mu_);
  t->deadline = now_ + std::chrono::duration_cast<SysTime::duration>(d);
  timers_.push_back(t);
  // Wakes WaitForWaiters, which counts pending timers as well as sleepers.
  cv_.notify_all();
  return t;
}

void FakeClock::Advance(std::chrono::nanoseconds d) {
  SysTime target;
  {
    std::lock_guard lock(mu_);
    target = now_ + std::chrono::duration_cast<SysTime::duration>(d);
  }
  // Fire due timers one at a time, each at its own deadline, so a timer that
  // arms another within the window sees it fire too.
  for (;;) {
    std::shared_ptr<FakeTimer> due;
    {
      std::lock_guard lock(mu_);
      auto it = std::min_element(timers_.begin(), timers_.end(),
                                 [](const auto& a, const auto& b) { return a->deadline < b->deadline; });
      // A deadline equal to target still fires. Among equal deadlines min_element picks the first
      // in the list, which is the one armed first.
      if (it == timers_.end() || (*it)->deadline > target) {
        now_ = target;
        cv_.notify_all();
        return;
      }
      due = *it;
      timers_.erase(it);
      // Set before the callback runs, so a Stop from inside it returns false.
      due->done = true;
      // A timer armed with a negative delay is already overdue; max keeps it from turning the
      // clock back.
      now_ = std::max(now_, due->deadline);
      cv_.notify_all();
    }
    // Called without mu_, since the callback may itself call Now, After or Stop, which lock it.
    due->fn();
  }
}

void FakeClock::WaitForWaiters(size_t n) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return sleepers_ + timers_.size() >= n; });
}

size_t FakeClock::Waiters() {
  std::lock_guard lock(mu_);
  return sleepers_ + timers_.size();
}

}  // namespace orlix
