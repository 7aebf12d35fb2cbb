#pragma once
// The page's side of the wire (wire.md beside this file): calls read from the
// bound function's text, answers and events written as script calls, and the
// events held back until the page says it is ready.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/shell.h"
#include "common/json.h"

namespace orlix::shell {

struct PageCall {
  int64_t id = 0;
  std::string method;   // a bound operation, or empty for a runtime call
  std::string runtime;  // "ready", "isMaximised", or empty
  json::Value args = json::Value::array();
};

struct ParsedCall {
  std::optional<int64_t> id;  // known even when the rest is unusable
  Result<PageCall> call;
};

ParsedCall ParsePageCall(std::string_view text);

std::string AnswerScript(int64_t id, const Answer& answer);
std::string EventScript(std::string_view name, const json::Value& data);

// Events for a page that has not said "ready": the newest 64 are kept.
class EventQueue {
 public:
  static constexpr size_t kLimit = 64;
  void Push(std::string script);
  // Everything queued, oldest first; the queue is then empty.
  std::deque<std::string> Take();

 private:
  std::deque<std::string> queued_;
};

}  // namespace orlix::shell
