/*
 * Translates between the page's messages and the program. Text from the page is checked step by
 * step into a call, while answers and events become scripts that call a function in the page with
 * one JSON argument. Event scripts can be held in a bounded queue until someone takes them.
 */
#include "app/shell/page_wire.h"

#include "common/format.h"

namespace orlix::shell {

ParsedCall ParsePageCall(std::string_view text) {
  ParsedCall out{std::nullopt, Fail("not a call")};
  auto v = json::Parse(text);
  if (!v || !v->is_object()) {
    out.call = Fail("a call must be one JSON object");
    return out;
  }
  auto id = v->find("id");
  if (id == v->end() || !id->is_number_integer() || id->get<int64_t>() <= 0) {
    out.call = Fail("a call needs an id above 0");
    return out;
  }
  // Filled in before the remaining checks, so a call refused further down can still be answered
  // under its id. Earlier failures leave it empty.
  out.id = id->get<int64_t>();
  PageCall call;
  call.id = *out.id;
  auto method = v->find("method");
  auto runtime = v->find("runtime");
  // Equal when both are missing or both are present, and either is refused.
  if ((method == v->end()) == (runtime == v->end())) {
    out.call = Fail("a call names either a method or a runtime operation");
    return out;
  }
  auto name = method != v->end() ? method : runtime;
  if (!name->is_string() || name->get_ref<const std::string&>().empty()) {
    out.call = Fail("the operation's name must be a non-empty text");
    return out;
  }
  (method != v->end() ? call.method : call.runtime) = name->get<std::string>();
  if (auto args = v->find("args"); args != v->end()) {
    if (!args->is_array()) {
      out.call = Fail("args must be a list");
      return out;
    }
    call.args = std::move(*args);
  }
  out.call = std::move(call);
  return out;
}

namespace {

std::string CallScript(std::string_view function, const json::Value& arg) {
  // The typeof test makes the script yield false, not throw, in a page that has not defined the
  // function. The name is inserted as it stands, so only fixed identifiers belong here.
  return Sprintf("typeof window.%s === 'function' && window.%s(%s)", function, function, json::Dump(arg));
}

}  // namespace

std::string AnswerScript(int64_t id, const Answer& answer) {
  json::Value a = json::Value::object();
  a["id"] = id;
  a["ok"] = answer.has_value();
  if (answer) {
    a["result"] = *answer;
  } else {
    a["error"] = answer.error();
  }
  return CallScript("__orlixAnswer", a);
}

std::string EventScript(std::string_view name, const json::Value& data) {
  json::Value e = json::Value::object();
  e["name"] = name;
  e["data"] = data;
  return CallScript("__orlixEvent", e);
}

void EventQueue::Push(std::string script) {
  // Beyond kLimit the oldest scripts are dropped, so the newest survive.
  queued_.push_back(std::move(script));
  while (queued_.size() > kLimit) queued_.pop_front();
}

// Leaves the queue empty, so each script is handed out once.
std::deque<std::string> EventQueue::Take() { return std::exchange(queued_, {}); }

}  // namespace orlix::shell
