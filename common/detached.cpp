#include "common/detached.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace orlix {
namespace {

struct Started {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> ended;
};

// Never destroyed: a thread still running at the program's end is ended
// with it, where a destructor would have to wait for it.
struct Registry {
  std::mutex mu;
  std::list<Started> threads;
};

Registry& Threads() {
  static auto* registry = new Registry;
  return *registry;
}

}  // namespace

void RunDetached(std::function<void()> fn) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::list<Started> finished;
  Registry& r = Threads();
  {
    std::lock_guard lock(r.mu);
    for (auto it = r.threads.begin(); it != r.threads.end();) {
      auto next = std::next(it);
      if (*it->ended) finished.splice(finished.end(), r.threads, it);
      it = next;
    }
    r.threads.push_back({std::thread([fn = std::move(fn), ended]() mutable {
                           fn();
                           // What fn holds goes before the thread counts as
                           // ended: a caller joining it would otherwise wait
                           // on those destructors, perhaps holding a lock
                           // they need.
                           fn = nullptr;
                           *ended = true;
                         }),
                         ended});
  }
  // Each of these has returned from its function; joining only waits for
  // the thread's own end.
  for (auto& f : finished) f.thread.join();
}

}  // namespace orlix
