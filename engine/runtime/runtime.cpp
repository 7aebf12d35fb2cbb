#include "engine/runtime/runtime.h"

#include <boost/asio/post.hpp>

namespace orlix::engine {

std::unique_ptr<uint8_t[]> BufferPool::Get() {
  if (free_.empty()) return std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
  auto b = std::move(free_.back());
  free_.pop_back();
  return b;
}

void BufferPool::Put(std::unique_ptr<uint8_t[]> b) {
  if (b && free_.size() < kKeep) free_.push_back(std::move(b));
}

Worker::Session::Session(Worker& w, std::function<void()> close) : w_(w) {
  w_.sessions_.push_front(std::move(close));
  it_ = w_.sessions_.begin();
  if (w_.closing_) (*it_)();
}

Worker::Session::~Session() { w_.sessions_.erase(it_); }

Runtime::Runtime(size_t workers) {
  for (size_t i = 0; i < workers; ++i) workers_.push_back(std::make_unique<Worker>());
}

Runtime::~Runtime() { Stop(); }

void Runtime::Start() {
  std::lock_guard lock(mu_);
  if (running_ || stopped_) return;
  running_ = true;
  for (auto& w : workers_) {
    Worker* worker = w.get();
    worker->thread_ = std::thread([worker] {
      // Errors that escape a connection end that connection, not the engine.
      while (true) {
        try {
          worker->ioc_.run();
          break;
        } catch (...) {
        }
      }
      // What the stop left waiting is destroyed here, on its own thread and
      // while everything it uses still exists; its sockets close with it.
      worker->ioc_.DestroyParked();
    });
  }
}

bool Runtime::Post(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (!running_ || stopped_) return false;
  asio::post(workers_[0]->ioc_, std::move(fn));
  return true;
}

void Runtime::Stop() {
  {
    std::unique_lock lock(mu_);
    if (stopped_) {
      // Another thread is stopping: return once it has finished.
      done_cv_.wait(lock, [this] { return !running_; });
      return;
    }
    stopped_ = true;
  }
  for (auto& w : workers_) {
    Worker* worker = w.get();
    asio::post(worker->ioc_, [worker] {
      worker->closing_ = true;
      // Sessions are erased as their coroutines are destroyed, after this
      // loop: close handlers only cancel I/O.
      for (auto& close : worker->sessions_) close();
      // Nothing is waited for, not even the cancelled operations' own
      // completions: their coroutines are destroyed where they wait. The
      // guard goes first, on this thread: Windows' io_context does not finish
      // destroying what is parked while any work is still counted.
      worker->guard_.reset();
      worker->ioc_.stop();
    });
  }
  for (auto& w : workers_) {
    if (w->thread_.joinable()) {
      w->thread_.join();
    } else {
      // Never started: run the queued work here so every session is ended.
      w->ioc_.restart();
      w->ioc_.run();
      w->ioc_.DestroyParked();
    }
  }
  std::lock_guard lock(mu_);
  running_ = false;
  done_cv_.notify_all();
}

}  // namespace orlix::engine
