#pragma once
// The one process-wide log: a line per event, a time stamp, the message.
// It goes to a file when one is open and to standard error otherwise.

#include <filesystem>
#include <functional>
#include <string_view>

#include "common/error.h"
#include "common/format.h"
#include "common/time.h"

namespace orlix::log {

// The stamp layout of every line (the service's by default).
void SetLayout(TimeLayout layout);

// Appends to `file` from now on (created if missing). On failure the log
// stays where it was and the error says why.
Result<void> OpenFile(const std::filesystem::path& file);
// Back to standard error; closes any open file.
void UseStderr();
// Replaces the output with `sink`, which receives whole lines with the line
// feed; an empty function restores standard error. For tests.
void SetSink(std::function<void(std::string_view)> sink);

void Line(std::string_view message);

template <class... A>
void Printf(std::string_view fmt, const A&... args) {
  Line(Sprintf(fmt, args...));
}

}  // namespace orlix::log
