/*
 * Stamps a message with the local time and writes it as one line to a single target, chosen anew
 * per line: the sink if set, else the open file, else standard error. The setters and Line share
 * one State under its mutex, so lines from several threads do not mix.
 */
#include "common/log.h"

#include "common/fs.h"

#include <cstdio>
#include <fstream>
#include <mutex>

namespace orlix::log {
namespace {

struct State {
  std::mutex mu;
  TimeLayout layout = TimeLayout::kServiceLog;
  std::ofstream file;
  std::function<void(std::string_view)> sink;
};

State& state() {
  static State s;  // the log is the one process-wide object
  return s;
}

}  // namespace

void SetLayout(TimeLayout layout) {
  std::lock_guard lock(state().mu);
  state().layout = layout;
}

Result<void> OpenFile(const std::filesystem::path& file) {
  // Opened before the lock is taken; a failure returns with the current output untouched.
  std::ofstream f(file, std::ios::binary | std::ios::app);
  if (!f) return Fail(Sprintf("open log %s: cannot open for appending", fs::ToUtf8(file)));
  std::lock_guard lock(state().mu);
  state().file = std::move(f);
  return {};
}

void UseStderr() {
  std::lock_guard lock(state().mu);
  state().file.close();
  state().sink = nullptr;
}

void SetSink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(state().mu);
  state().sink = std::move(sink);
}

void Line(std::string_view message) {
  State& s = state();
  std::lock_guard lock(s.mu);
  std::string line = FormatLocal(std::chrono::system_clock::now(), s.layout);
  line += ' ';
  line += message;
  line += '\n';
  // The sink runs with the mutex held, so it must not log itself: std::mutex is not recursive.
  if (s.sink) {
    s.sink(line);
  } else if (s.file.is_open()) {
    s.file.write(line.data(), static_cast<std::streamsize>(line.size()));
    s.file.flush();
  } else {
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

}  // namespace orlix::log
