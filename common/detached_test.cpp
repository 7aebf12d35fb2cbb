#include "common/detached.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orlix {
namespace {

// Many short threads started from several threads at once, each ending
// while others start: under Wine, detached MinGW threads hung or damaged
// memory within a few thousand of these.
TEST(RunDetachedTest, ManyShortThreadsAllRunAndNoneIsLost) {
  constexpr int kStarters = 4, kEach = 1000;
  struct Count {
    std::mutex mu;
    std::condition_variable cv;
    int ran = 0;
  };
  auto count = std::make_shared<Count>();
  std::vector<std::thread> starters;
  for (int t = 0; t < kStarters; ++t) {
    starters.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        auto text = std::make_shared<std::string>(100, 'x');
        RunDetached([text, count] {
          std::lock_guard lock(count->mu);
          count->ran += text->size() == 100;
          count->cv.notify_all();
        });
      }
    });
  }
  for (auto& s : starters) s.join();
  std::unique_lock lock(count->mu);
  count->cv.wait(lock, [&] { return count->ran == kStarters * kEach; });
}

// A caller may start a thread while it holds a lock that the captures of
// an earlier thread need when they are destroyed; that earlier thread must
// not count as ended, and so be joined by the caller, before they are gone.
TEST(RunDetachedTest, AStartUnderALockNeverWaitsForTheDestructorsOfAnotherThread) {
  struct Shared {
    std::mutex held;
    std::promise<void> destroying;
  };
  auto shared = std::make_shared<Shared>();
  struct NeedsTheLock {
    std::shared_ptr<Shared> s;
    ~NeedsTheLock() {
      if (!s) return;
      s->destroying.set_value();
      std::lock_guard lock(s->held);
    }
  };
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread starter([shared, done] {
    std::unique_lock lock(shared->held);
    auto destroying = shared->destroying.get_future();
    auto capture = std::make_shared<NeedsTheLock>();
    capture->s = shared;
    // The thread's function is the only owner, so the destructor runs there.
    RunDetached([capture = std::move(capture)] {});
    destroying.wait();
    RunDetached([] {});
    lock.unlock();
    done->set_value();
  });
  // A bound on a deadlock, not on speed: the starter either finishes or never does.
  if (finished.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
    starter.join();
  } else {
    starter.detach();
    FAIL() << "the start under the lock waited for the other thread's destructors";
  }
}

}  // namespace
}  // namespace orlix
