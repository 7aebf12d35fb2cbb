// The Windows recovery actions as the service counts them across restarts.

#include "service/svc/recovery.h"

#include <gtest/gtest.h>

namespace orlix::svc {
namespace {

// Passes each row through StartRun and then ExtraRestartDelay, the order a real start needs. The
// ages lie on both sides of the reset period: a failure 3599 s ago raises 2 to 3, one 3600 s ago
// starts again at 1.
TEST(RecoveryTest, EachRestartAfterAFailureWaitsAsTheRecoveryActionsSay) {
  constexpr int64_t kNow = 1'800'000'000;
  using R = RecoveryRecord;
  struct Case {
    const char* name;
    std::optional<R> before;
    R after;
    int extra_seconds;  // beyond the manager's 2 s
  } cases[] = {
      {"first start", std::nullopt, {true, 0, 0}, 0},
      {"after an orderly stop", R{false, 2, kNow - 60}, {true, 2, kNow - 60}, 0},
      {"first failure", R{true, 0, 0}, {true, 1, kNow}, 0},
      {"second failure", R{true, 1, kNow - 10}, {true, 2, kNow}, 3},
      {"third failure", R{true, 2, kNow - 10}, {true, 3, kNow}, 13},
      {"later failures", R{true, 7, kNow - 10}, {true, 8, kNow}, 13},
      {"a failure after a stop within the hour", R{true, 2, kNow - 3599}, {true, 3, kNow}, 13},
      {"an hour without a failure", R{true, 5, kNow - 3600}, {true, 1, kNow}, 0},
      {"the clock went back", R{true, 5, kNow + 100}, {true, 1, kNow}, 0},
  };
  for (const auto& c : cases) {
    R after = StartRun(c.before, kNow);
    EXPECT_EQ(after.running, c.after.running) << c.name;
    EXPECT_EQ(after.failures, c.after.failures) << c.name;
    EXPECT_EQ(after.last_failure, c.after.last_failure) << c.name;
    EXPECT_EQ(ExtraRestartDelay(after, c.before), std::chrono::seconds(c.extra_seconds)) << c.name;
    // The table's extra seconds hold for a manager delay of 2 s: 5 - 2 = 3 and 15 - 2 = 13.
    EXPECT_EQ(kManagerRestartDelay, std::chrono::seconds(2));
  }
}

TEST(RecoveryTest, TheRecordReadsBackAndAnythingElseIsNoRecord) {
  // Goes through both functions, so a change to the written format that the parser does not follow
  // fails here.
  auto r = ParseRecovery(FormatRecovery({true, 3, 1'800'000'000}));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->running);
  EXPECT_EQ(r->failures, 3);
  EXPECT_EQ(r->last_failure, 1'800'000'000);
  // Covers too few and too many numbers, a running flag of 2, negative values, a missing or wrong
  // line end, letters, and a count that overflows int.
  for (const char* bad : {"", "\n", "1 2\n", "2 0 0\n", "1 -1 0\n", "1 0 -5\n", "1 2 3", "1 2 3\nx", "a b c\n",
                          "1 99999999999999999999 0\n", "1 2 3 4\n"}) {
    EXPECT_FALSE(ParseRecovery(bad)) << bad;
  }
}

}  // namespace
}  // namespace orlix::svc
