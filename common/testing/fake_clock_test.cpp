/*
 * Checks the simulated clock from one thread with timers, then from two threads with sleepers. The
 * threaded tests wait until the sleeper is counted before they advance the clock or request a
 * stop, so the outcome does not depend on scheduling.
 */
#include "common/testing/fake_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace orlix {
namespace {

using namespace std::chrono_literals;

TEST(FakeClock, TimersFireInOrderAtTheirDeadlines) {
  FakeClock clock;
  SysTime start = clock.Now();
  std::vector<int> fired;
  std::vector<SysTime> at;
  clock.After(3s, [&] { fired.push_back(3); at.push_back(clock.Now()); });
  clock.After(1s, [&] {
    fired.push_back(1);
    at.push_back(clock.Now());
    clock.After(1s, [&] { fired.push_back(2); at.push_back(clock.Now()); });  // re-armed inside the window
  });
  // Due inside the first Advance, so 99 would show up in fired if Stop left the timer armed.
  auto stopped = clock.After(2500ms, [&] { fired.push_back(99); });
  EXPECT_TRUE(stopped->Stop());
  EXPECT_FALSE(stopped->Stop());
  // Stops 1 ms short of the 3 s timer, which shows that nothing fires early.
  clock.Advance(2999ms);
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));
  clock.Advance(1ms);
  EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(at[0] - start, 1s);
  EXPECT_EQ(at[1] - start, 2s);
  EXPECT_EQ(at[2] - start, 3s);
  EXPECT_EQ(clock.Waiters(), 0u);
}

TEST(FakeClock, SleepersWakeOnAdvanceOrStop) {
  FakeClock clock;
  std::atomic<int> result{-1};
  std::thread t([&] { result = clock.Sleep(6h) ? 1 : 0; });
  clock.WaitForWaiters(1);
  clock.Advance(5h);
  // Five of the six hours have passed, so the sleeper's predicate is still false and result keeps
  // its initial -1.
  EXPECT_EQ(result, -1);
  clock.Advance(1h);
  t.join();
  EXPECT_EQ(result, 1);

  std::stop_source stop;
  std::thread s([&] { result = clock.Sleep(1h, stop.get_token()) ? 1 : 0; });
  clock.WaitForWaiters(1);
  stop.request_stop();
  s.join();
  EXPECT_EQ(result, 0);
}

TEST(FakeClock, EveryStopRequestWakesItsSleeper) {
  // The sleeper's wake-up races the end of the stop request on the other
  // thread; a runtime that loses that wake-up hangs here.
  FakeClock clock;
  // A fresh stop_source each round, since a stop request cannot be withdrawn.
  for (int round = 0; round < 500; ++round) {
    std::stop_source stop;
    bool woken_early = false;
    std::thread sleeper([&] { woken_early = !clock.Sleep(1h, stop.get_token()); });
    // Spins instead of calling WaitForWaiters, so the stop request follows closely on the sleeper
    // being counted.
    while (clock.Waiters() == 0) {
    }
    stop.request_stop();
    sleeper.join();
    // The clock is never advanced, so only the stop request can have ended the sleep.
    ASSERT_TRUE(woken_early) << "round " << round;
  }
}

}  // namespace
}  // namespace orlix
