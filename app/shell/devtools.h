#pragma once
// A client of the browser's DevTools protocol over its debugging pipe: JSON
// messages each ended by a NUL byte, commands answered by id, events handed
// on one at a time in the order they came.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/error.h"
#include "common/json.h"

namespace orlix::shell {

// Our two ends of the debugging pipe.
class DebugPipe {
 public:
  virtual ~DebugPipe() = default;
  // Some bytes; 0 once the browser closed its end.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  virtual Result<void> Write(std::string_view data) = 0;
};

struct DevtoolsEvent {
  std::string method;
  json::Value params;
  std::string session;  // empty for the browser's own events
};

// Errors of a command that got no answer in time carry this kind.
inline constexpr const char* kDevtoolsTimeout = "timeout";

class Devtools {
 public:
  // Events go to `on_event` on a thread of the client's own, so a handler may
  // send commands and wait for their answers.
  Devtools(std::unique_ptr<DebugPipe> pipe, std::function<void(const DevtoolsEvent&)> on_event);
  // The browser must have ended (or been killed) first: the reader waits for
  // the pipe's end.
  ~Devtools();
  Devtools(const Devtools&) = delete;
  Devtools& operator=(const Devtools&) = delete;

  // Sends a command and waits for its result.
  Result<json::Value> Call(std::string_view method, json::Value params = json::Value::object(),
                           std::string_view session = {},
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends a command whose answer nobody waits for.
  void Post(std::string_view method, json::Value params = json::Value::object(), std::string_view session = {});

  // Blocks until the browser closed the pipe, or for at most `limit`; true
  // once it is closed.
  bool WaitClosedFor(std::chrono::milliseconds limit);
  bool Closed();

 private:
  struct Pending {
    bool done = false;
    Result<json::Value> result = json::Value();
  };
  Result<int64_t> send(std::string_view method, json::Value params, std::string_view session, bool answered);
  void readLoop();
  void eventLoop();
  void handle(std::string_view text);

  std::unique_ptr<DebugPipe> pipe_;
  std::function<void(const DevtoolsEvent&)> on_event_;
  std::mutex write_mu_;
  std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  int64_t last_id_ = 0;
  std::map<int64_t, std::shared_ptr<Pending>> pending_;
  std::deque<DevtoolsEvent> events_;
  bool closed_ = false;
  std::thread reader_, dispatcher_;
};

}  // namespace orlix::shell
