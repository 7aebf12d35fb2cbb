#include "common/detached.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

namespace orlix {
namespace {

struct Started {
  std::thread thread;
  bool ended = false;
};

// Never destroyed: a thread still running at the program's end is ended
// with it, where a destructor would have to wait for it. One reaper thread
// joins the threads that have ended, so that no caller ever waits for
// another thread's end: a caller may hold a lock that thread still needs,
// and under Wine a thread's end can take a while.
struct Registry {
  std::mutex mu;
  std::condition_variable cv;
  std::list<Started> threads;
  std::thread reaper;

  void reap() {
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait(lock, [&] {
        for (const auto& t : threads) {
          if (t.ended) return true;
        }
        return false;
      });
      std::list<Started> finished;
      for (auto it = threads.begin(); it != threads.end();) {
        auto next = std::next(it);
        if (it->ended) finished.splice(finished.end(), threads, it);
        it = next;
      }
      lock.unlock();
      // Each of these has returned from its function; joining only waits
      // for the thread's own end.
      for (auto& f : finished) f.thread.join();
      lock.lock();
    }
  }
};

Registry& Threads() {
  static auto* registry = [] {
    auto* r = new Registry;
    r->reaper = std::thread([r] { r->reap(); });
    return r;
  }();
  return *registry;
}

}  // namespace

void RunDetached(std::function<void()> fn) {
  Registry& r = Threads();
  std::lock_guard lock(r.mu);
  r.threads.emplace_back();
  auto self = std::prev(r.threads.end());
  self->thread = std::thread([&r, self, fn = std::move(fn)]() mutable {
    fn();
    // What fn holds goes before the thread counts as ended.
    fn = nullptr;
    std::lock_guard lock(r.mu);
    self->ended = true;
    r.cv.notify_one();
  });
}

}  // namespace orlix
