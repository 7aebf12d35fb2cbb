#pragma once
// The threads the engine runs on: a few single-threaded io_contexts, each
// with its own buffer pool and its own list of live sessions. A connection is
// served on one of them from start to end, so its objects need no locks.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/core/asio.h"

namespace orlix::engine {

// Reusable relay buffers of one worker.
class BufferPool {
 public:
  static constexpr size_t kBufferSize = 32 * 1024;
  static constexpr size_t kKeep = 64;  // idle buffers kept for reuse

  std::unique_ptr<uint8_t[]> Get();
  void Put(std::unique_ptr<uint8_t[]> b);

 private:
  std::vector<std::unique_ptr<uint8_t[]>> free_;
};

class Worker {
 public:
  Worker() : guard_(asio::make_work_guard(ioc_)) {}

  asio::io_context& Context() { return ioc_; }
  asio::any_io_executor Executor() { return ioc_.get_executor(); }
  BufferPool& Buffers() { return pool_; }
  // True once Close began: new sessions end at once.
  bool Closing() const { return closing_; }

  // Something Close must end (a connection, a listener). Used on this
  // worker's thread only; the registration ends with the Session object.
  class Session {
   public:
    Session(Worker& w, std::function<void()> close);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

   private:
    Worker& w_;
    std::list<std::function<void()>>::iterator it_;
  };

 private:
  friend class Runtime;
  // An io_context whose parked work can be destroyed before the context
  // itself: Stop does so while everything that work uses still exists.
  struct IoContext : asio::io_context {
    using asio::io_context::io_context;
    void DestroyParked() { shutdown(); }
  };

  // Declared before the io_context so they outlive it: destroying the
  // context destroys the coroutines still parked in it, and their sessions
  // and buffers come back here as they go.
  BufferPool pool_;
  std::list<std::function<void()>> sessions_;
  bool closing_ = false;
  IoContext ioc_{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

class Runtime {
 public:
  explicit Runtime(size_t workers);
  ~Runtime();

  void Start();
  // Ends every session and joins the threads without waiting on any
  // connection: every coroutine still waiting (a relay, a dial to a silent
  // server, a timer) is abandoned and destroyed, its sockets closed, before
  // this returns. Safe from several threads: each returns once the threads
  // are gone.
  void Stop();
  bool Running() const { return running_; }

  Worker& At(size_t i) { return *workers_[i]; }
  // The worker for the next connection (round robin).
  Worker& Next() { return *workers_[next_.fetch_add(1, std::memory_order_relaxed) % workers_.size()]; }
  size_t Size() const { return workers_.size(); }

  // Runs `fn` on worker 0 unless the runtime is stopping; false if it is.
  // Stop waits for work posted through here.
  bool Post(std::function<void()> fn);

 private:
  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<size_t> next_{0};
  std::mutex mu_;  // orders Post against Stop
  std::condition_variable done_cv_;
  bool running_ = false;
  bool stopped_ = false;
};

}  // namespace orlix::engine
