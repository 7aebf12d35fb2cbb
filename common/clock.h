#pragma once
// Time as a dependency: components take a Clock so that tests can move time
// forward instead of sleeping through real seconds and minutes.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "common/time.h"

namespace orlix {

class Timer {
 public:
  virtual ~Timer() = default;
  // Cancels the timer; true when it had not fired yet.
  virtual bool Stop() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SysTime Now() = 0;
  // Waits for `d`, or until `stop` is requested; false when stopped early.
  virtual bool Sleep(std::chrono::nanoseconds d, std::stop_token stop = {}) = 0;
  // Runs `fn` once `d` has passed, unless the timer is stopped first. The
  // returned Timer may be dropped; dropping it does not cancel.
  virtual std::shared_ptr<Timer> After(std::chrono::nanoseconds d, std::function<void()> fn) = 0;
};

// The real clock: sleeps on the steady clock, timers on their own threads.
class RealClock final : public Clock {
 public:
  SysTime Now() override { return std::chrono::system_clock::now(); }
  bool Sleep(std::chrono::nanoseconds d, std::stop_token stop = {}) override;
  std::shared_ptr<Timer> After(std::chrono::nanoseconds d, std::function<void()> fn) override;
};

// A clock that moves only when the test says so. Timers due by an Advance run
// on the thread that called Advance, in deadline order; sleepers wake.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(SysTime start = SysTime(std::chrono::seconds(1700000000)));
  ~FakeClock() override;

  SysTime Now() override;
  bool Sleep(std::chrono::nanoseconds d, std::stop_token stop = {}) override;
  std::shared_ptr<Timer> After(std::chrono::nanoseconds d, std::function<void()> fn) override;

  void Advance(std::chrono::nanoseconds d);
  // Blocks (in real time) until at least `n` sleepers and pending timers wait
  // on this clock, so a test can advance after the code under test is parked.
  void WaitForWaiters(size_t n);
  size_t Waiters();

 private:
  struct FakeTimer;
  std::mutex mu_;
  std::condition_variable_any cv_;
  SysTime now_;
  size_t sleepers_ = 0;
  std::vector<std::shared_ptr<FakeTimer>> timers_;
};

}  // namespace orlix
