#pragma once
// Time as a dependency: components take a Clock so that tests can move time
// forward instead of sleeping through real seconds and minutes.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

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

}  // namespace orlix
