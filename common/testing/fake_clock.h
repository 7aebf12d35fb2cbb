#pragma once
// A test double of Clock, linked by tests and benchmarks only.

#include <condition_variable>
#include <mutex>
#include <vector>

#include "common/clock.h"

namespace orlix {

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
