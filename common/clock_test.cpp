/*
 * Checks the real clock with waits that would take 10 s or 1 h if stopping them failed, and with 1
 * ms waits that must run out.
 */
#include "common/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace orlix {
namespace {

using namespace std::chrono_literals;

TEST(RealClock, SleepStopsEarlyAndTimersCanBeStopped) {
  RealClock clock;
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(clock.Sleep(10s, stop.get_token()));
  EXPECT_TRUE(clock.Sleep(1ms));

  std::atomic<bool> ran{false};
  auto t = clock.After(1h, [&] { ran = true; });
  EXPECT_TRUE(t->Stop());
  std::atomic<bool> soon{false};
  // The returned timer is dropped at once; the callback must still run.
  clock.After(1ms, [&] { soon = true; });
  while (!soon) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace orlix
