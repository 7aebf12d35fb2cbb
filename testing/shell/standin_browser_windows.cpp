// A stand-in for the browser under Wine, where no Chromium runs: it speaks
// the debugging pipe named by --remote-debugging-io-pipes the way the window
// shell uses it. Its page loads from the shell, says it is ready, asks the
// bound object for its Info (the window's answer shows what is bound) and
// then never answers anything; each command and each script it is given is
// written, one a line, to the file named by ORLIX_STANDIN_RECORD.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/json.h"
#include "common/win/wide.h"

namespace {

using orlix::json::Value;

// Both stay invalid until wmain reads the pipe argument: commands come from in, answers and events
// go to out.
HANDLE in = INVALID_HANDLE_VALUE, out = INVALID_HANDLE_VALUE;
// The last state set by Browser.setWindowBounds, which Browser.getWindowForTarget reports back:
// after "maximized" is set, the next query says "maximized".
std::string window_state = "normal";

// The file is opened, appended to and closed for each line, so that lines already written survive
// however the process ends. Without the variable nothing is recorded.
void Record(const std::string& line) {
  const char* path = std::getenv("ORLIX_STANDIN_RECORD");
  if (path == nullptr) return;
  if (FILE* f = std::fopen(path, "ab")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// A zero byte ends each message on the pipe, in both directions; wmain splits the input at the
// same byte.
void Send(const Value& msg) {
  std::string text = orlix::json::Dump(msg);
  text.push_back('\0');
  DWORD put = 0;
  WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
}

// With session false the event carries no sessionId and so belongs to the browser connection, not
// to the attached page.
void Event(const std::string& method, Value params, bool session = true) {
  Value e = {{"method", method}, {"params", std::move(params)}};
  if (session) e["sessionId"] = "S1";
  Send(e);
}

// Records a command, answers it, then sends the events it gives rise to. Page.navigate only pauses
// a request; the page comes to life when the shell fulfils or fails that request.
void Handle(const Value& cmd) {
  std::string method = cmd.value("method", "");
  // Missing params become an empty object, so that the lookups below fall back to their defaults.
  const Value& p = cmd.contains("params") ? cmd["params"] : Value::object();
  Record("method " + method);
  Value result = Value::object();
  if (method == "Browser.getVersion") {
    result = {{"product", "StandIn/1.0"}};
  } else if (method == "Target.getTargets") {
    result = {{"targetInfos", Value::array({{{"targetId", "T1"}, {"type", "page"}, {"url", "about:blank"}}})}};
  } else if (method == "Target.attachToTarget") {
    result = {{"sessionId", "S1"}};
  } else if (method == "Browser.getWindowForTarget") {
    result = {{"windowId", 1}, {"bounds", {{"left", 0}, {"top", 0}, {"width", 1180}, {"height", 760}, {"windowState", window_state}}}};
  } else if (method == "Browser.setWindowBounds") {
    // Bounds without a windowState, such as a mere move, keep the former state.
    window_state = p.value("/bounds/windowState"_json_pointer, window_state);
  } else if (method == "Runtime.evaluate") {
    Record("eval " + p.value("expression", ""));
  }
  // The answer repeats the command's id and goes out before any event. A command not handled above
  // gets an empty result, so its sender is not left waiting.
  Send({{"id", cmd.value("id", 0)}, {"result", result}});

  if (method == "Page.navigate") {
    Event("Fetch.requestPaused", {{"requestId", "r1"}, {"request", {{"url", p.value("url", "")}, {"method", "GET"}}}}, false);
  } else if (method == "Fetch.fulfillRequest" || method == "Fetch.failRequest") {
    // A command without a responseCode is recorded as "served 0".
    Record("served " + std::to_string(p.value("responseCode", 0)));
    // The context comes first, for both binding calls below name its id 1.
    Event("Runtime.executionContextCreated",
          {{"context", {{"id", 1}, {"origin", "https://orlix.app"}, {"auxData", {{"isDefault", true}, {"frameId", "T1"}}}}}});
    Event("Runtime.bindingCalled",
          {{"name", "__orlix"}, {"payload", R"({"id":1,"runtime":"ready","args":[]})"}, {"executionContextId", 1}});
    Event("Runtime.bindingCalled",
          {{"name", "__orlix"}, {"payload", R"({"id":2,"method":"Info","args":[]})"}, {"executionContextId", 1}});
  } else if (method == "Browser.close") {
    Record("closed");
    // Ends the process here, after the answer was sent, so "pipe closed" is not recorded on this
    // path.
    std::exit(0);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::string args;
  for (int i = 1; i < argc; ++i) {
    std::string a = orlix::win::Narrow(argv[i]);
    args += (i > 1 ? " " : "") + a;
    constexpr std::string_view kPipes = "--remote-debugging-io-pipes=";
    // The value is two handle numbers: "12,34" makes 12 the input and 34 the output.
    if (a.rfind(kPipes, 0) == 0) {
      std::string v = a.substr(kPipes.size());
      in = reinterpret_cast<HANDLE>(static_cast<intptr_t>(std::stoll(v.substr(0, v.find(',')))));
      out = reinterpret_cast<HANDLE>(static_cast<intptr_t>(std::stoll(v.substr(v.find(',') + 1))));
    }
  }
  Record("args " + args);
  // The arguments are recorded before this check, so a start without pipes still leaves its
  // command line.
  if (in == INVALID_HANDLE_VALUE) return 2;
  std::string buf;
  char chunk[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, chunk, sizeof chunk, &got, nullptr) || got == 0) break;
    buf.append(chunk, got);
    // One read may hold several messages or part of one; what follows the last zero byte stays in
    // buf for the next read.
    for (size_t end; (end = buf.find('\0')) != std::string::npos;) {
      auto cmd = orlix::json::Parse(std::string_view(buf).substr(0, end));
      buf.erase(0, end + 1);
      if (cmd && cmd->is_object()) Handle(*cmd);
    }
  }
  Record("pipe closed");
  return 0;
}
