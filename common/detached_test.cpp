#include "common/detached.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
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

}  // namespace
}  // namespace orlix
