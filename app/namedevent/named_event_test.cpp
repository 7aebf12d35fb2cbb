/*
 * Exercises creating, signalling, waiting and closing through the public functions only, so the
 * same tests serve the Windows and the socket implementation. Both sides of each event live in one
 * process, with a second thread where a wait and a signal or close should overlap. Each test makes
 * its own random names, and outside Windows the fixture first points the runtime folder at a
 * private temporary one.
 */
#include "app/namedevent/named_event.h"

#include <gtest/gtest.h>

#include <random>
#include <cstdlib>
#include <thread>

#include "common/format.h"
#include "testing/spine/spine.h"

namespace orlix::namedevent {
namespace {

// Kernel names are shared by every process of a Wine prefix, so each test
// takes names no other run can have.
std::string UniqueName(std::string_view what) {
  std::random_device rd;
  // Letters, digits, dots, and 16 hex digits from two random values: all characters the Linux name
  // check accepts.
  return Sprintf("Local\\orlix.test.%s.%08x%08x", what, rd(), rd());
}

class NamedEvents : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    // The Linux side refuses a folder with any group or other permission.
    std::filesystem::permissions(dir_.path(), std::filesystem::perms(0700));
#endif
  }
  spine::TempDir dir_;
};

TEST_F(NamedEvents, SignalsWakeTheWaiterAndRepeatsCountAsOne) {
  std::string a = UniqueName("a"), b = UniqueName("b");
  auto ev = Create({a, b}, IfExists::kFail);
  ASSERT_TRUE(ev) << ev.error().Text();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Signal(a), Result<bool>(true));
  ASSERT_EQ(Signal(b), Result<bool>(true));
  // Both events are set by now. The lower index is reported first, and this wait uses up all three
  // signals of `a`, leaving `b` for the next.
  EXPECT_EQ((*ev)->Wait(), Result<size_t>(0));
  EXPECT_EQ((*ev)->Wait(), Result<size_t>(1)) << "three signals of the first event woke one wait";

  // Either order passes: a Close that runs before the Wait begins makes it fail just the same.
  std::thread closer([&] { (*ev)->Close(); });
  EXPECT_FALSE((*ev)->Wait()) << "a wait ends when the events are closed";
  closer.join();
}

TEST_F(NamedEvents, AWaiterBlockedBeforeTheSignalWakes) {
  std::string a = UniqueName("later");
  auto ev = Create({a}, IfExists::kFail);
  ASSERT_TRUE(ev) << ev.error().Text();
  std::thread signaller([&] { EXPECT_EQ(Signal(a), Result<bool>(true)); });
  EXPECT_EQ((*ev)->Wait(), Result<size_t>(0));
  signaller.join();
}

TEST_F(NamedEvents, ASecondCreatorLearnsTheNameIsTaken) {
  std::string a = UniqueName("taken");
  auto first = Create({a}, IfExists::kFail);
  ASSERT_TRUE(first) << first.error().Text();
  auto second = Create({a}, IfExists::kFail);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Kind(), kExists);

  // Destroying the Events gives up the name, so no Close call is needed first.
  first->reset();
  EXPECT_EQ(Signal(a), Result<bool>(false)) << "the name went with its owner";
  auto again = Create({a}, IfExists::kFail);
  EXPECT_TRUE(again) << "a name is free again once its owner closed it";
}

TEST_F(NamedEvents, CreatingSeveralKeepsNoneWhenOneFails) {
  std::string a = UniqueName("one"), b = UniqueName("two");
  auto holder = Create({b}, IfExists::kFail);
  ASSERT_TRUE(holder);
  // `a` has to come before the held `b`: it is then already created when `b` fails, and the Signal
  // below shows that it was undone.
  ASSERT_FALSE(Create({a, b}, IfExists::kFail));
  EXPECT_EQ(Signal(a), Result<bool>(false));
}

TEST_F(NamedEvents, SignallingAMissingEventIsNoError) {
  EXPECT_EQ(Signal(UniqueName("missing")), Result<bool>(false));
}

}  // namespace
}  // namespace orlix::namedevent
