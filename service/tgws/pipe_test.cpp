#include "service/tgws/pipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

namespace orlix::tgws {
namespace {

// Two strands on two threads, as a bridge has them.
class TwoThreads {
 public:
  TwoThreads() {
    for (auto& io : io_) threads_.emplace_back([&io] { io.run(); });
  }
  ~TwoThreads() {
    for (auto& w : work_) w.reset();
    for (auto& t : threads_) t.join();
  }
  Strand a() { return asio::make_strand(io_[0]); }
  Strand b() { return asio::make_strand(io_[1]); }

 private:
  asio::io_context io_[2];
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_[2] = {
      asio::make_work_guard(io_[0]), asio::make_work_guard(io_[1])};
  std::vector<std::thread> threads_;
};

template <class T>
T Await(Strand on, Task<T> task) {
  std::promise<T> done;
  asio::co_spawn(on, std::move(task), [&](std::exception_ptr, T v) { done.set_value(std::move(v)); });
  return done.get_future().get();
}

// Batches of every size, several far beyond what the pipe holds before the
// producer has to wait, each byte numbered by its place in the stream.
std::vector<size_t> Sizes() { return {1, 3, 4096, 1, 3 << 20, 17, 65536, 5 << 20, 2, 300000}; }

uint8_t At(size_t i) { return static_cast<uint8_t>(i * 131 + (i >> 11)); }

TEST(Pipe, CarriesTheStreamWholeAndInOrderAcrossThreads) {
  TwoThreads t;
  const Strand producer = t.a(), consumer = t.b();
  Pipe pipe(producer, consumer);
  auto produce = [](Pipe& p) -> Task<size_t> {
    size_t at = 0;
    for (size_t n : Sizes()) {
      ByteQueue batch;
      auto room = batch.Space(n);
      for (size_t i = 0; i < n; ++i) room[i] = At(at + i);
      batch.Commit(n);
      // The pipe takes the whole batch, or fails.
      if (!co_await p.put(batch) || !batch.Empty()) co_return 0;
      at += n;
    }
    p.close();
    co_return at;
  };
  auto consume = [](Pipe& p, std::atomic<bool>& ordered) -> Task<size_t> {
    size_t at = 0;
    ByteQueue got;
    while (co_await p.take(got)) {
      for (uint8_t b : got.Data()) {
        if (b != At(at++)) ordered = false;
      }
      // A slow consumer, so that the producer fills the pipe and waits.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    co_return at;
  };
  std::atomic<bool> ordered{true};
  std::promise<size_t> consumed;
  asio::co_spawn(consumer, consume(pipe, ordered), [&](std::exception_ptr, size_t n) { consumed.set_value(n); });
  const size_t produced = Await(producer, produce(pipe));
  size_t total = 0;
  for (size_t n : Sizes()) total += n;
  EXPECT_EQ(produced, total);
  EXPECT_EQ(consumed.get_future().get(), total) << "what was put before the close is still taken";
  EXPECT_TRUE(ordered);
}

TEST(Pipe, ClosedByTheConsumerFailsAWaitingProducer) {
  TwoThreads t;
  const Strand producer = t.a(), consumer = t.b();
  Pipe pipe(producer, consumer);
  // The producer fills the pipe until it has to wait; the consumer, taking
  // nothing, closes it, and the waiting put returns.
  auto produce = [](Pipe& p) -> Task<int> {
    int puts = 0;
    while (true) {
      ByteQueue batch;
      batch.Space(256 * 1024);
      batch.Commit(256 * 1024);
      if (!co_await p.put(batch)) co_return puts;
      ++puts;
    }
  };
  std::promise<int> done;
  asio::co_spawn(producer, produce(pipe), [&](std::exception_ptr, int n) { done.set_value(n); });
  auto f = done.get_future();
  EXPECT_EQ(f.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "a full pipe holds the producer";
  asio::post(consumer, [&] { pipe.close(); });
  EXPECT_GT(f.get(), 0);
  ByteQueue rest;
  EXPECT_TRUE(Await(consumer, pipe.take(rest))) << "what was put is still there";
  EXPECT_FALSE(Await(consumer, pipe.take(rest)));
}

TEST(Joinable, JoinWaitsForTheTaskOnTheOtherStrand) {
  TwoThreads t;
  const Strand home = t.a(), there = t.b();
  std::atomic<bool> ran{false};
  auto task = [](std::atomic<bool>& flag) -> Task<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
    co_await timer.async_wait(asio::use_awaitable);
    flag = true;
  };
  auto caller = [&]() -> Task<bool> {
    Joinable j(home);
    j.start(there, task(ran));
    co_await j.join();
    co_return ran.load();
  };
  EXPECT_TRUE(Await(home, caller()));
  auto failing = []() -> Task<Result<void>> { co_return Fail("no"); };
  auto r = Await(home, RunOn(home, there, failing()));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "no");
}

}  // namespace
}  // namespace orlix::tgws
