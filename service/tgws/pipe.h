#pragma once
// Bytes passed between two strands, each on its own thread: the producer
// appends while the consumer works on what it took before, so a steady
// stream crosses threads without a hand-over per read, and the TLS side and
// the client side (with its ciphers) run at the same time.

#include <mutex>

#include "common/error.h"
#include "service/tgws/asio.h"
#include "service/tgws/byte_queue.h"

namespace orlix::tgws {

class Pipe {
 public:
  // put runs on `producer`, take on `consumer`.
  Pipe(Strand producer, Strand consumer) : put_wake_(producer), take_wake_(consumer) {}

  // Takes the bytes of `batch` (it is left empty); waits while much is still
  // untaken. False once the pipe is closed.
  Task<bool> put(ByteQueue& batch);
  // Everything put so far, in place of what `out` held; waits while there is
  // nothing. False when the pipe is closed and empty.
  Task<bool> take(ByteQueue& out);
  // Either side: no more puts; take hands out what is left.
  void close();

 private:
  Task<void> sleep(asio::steady_timer& t);
  void wakeLocked(bool& waiting, asio::steady_timer& t);

  asio::steady_timer put_wake_, take_wake_;
  std::mutex mu_;
  ByteQueue queued_;
  bool closed_ = false;
  bool put_waiting_ = false, take_waiting_ = false;
};

// Starts `task` on another strand; `join` waits, on the caller's strand, for
// its end. The caller always joins before the Joinable goes away.
class Joinable {
 public:
  explicit Joinable(Strand home) : done_(home) {}
  void start(Strand there, Task<void> task);
  Task<void> join();

 private:
  asio::steady_timer done_;
  bool running_ = false;
};

// Runs `task` on `there` and waits for it on `home`, the caller's strand.
// Unlike awaiting a spawned task directly, nothing on `there` refers to the
// caller's coroutine, so the two threads may be torn down in any order.
Task<Result<void>> RunOn(Strand home, Strand there, Task<Result<void>> task);

}  // namespace orlix::tgws
