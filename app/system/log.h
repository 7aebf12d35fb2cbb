#pragma once
// The app log's line format, its rotation rule and the one platform step that
// appends a line, so that the rules can be checked on files of a test's own.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/time.h"

namespace orlix::system {

// A log larger than this is moved aside before the next line; a log of
// exactly this size is still appended to.
inline constexpr uint64_t kLogRotateAbove = 1024 * 1024;

// "2006-01-02 15:04:05.000 message\n" in local time.
std::string LogLine(SysTime t, std::string_view message);

// True when a log of `size` bytes is moved to ".old" before the next line.
inline bool NeedsRotation(uint64_t size) { return size > kLogRotateAbove; }

// Rotates `log` when it needs it and appends `line` with one write. The other
// app process appends to the same file, so the size check, the rename and
// the write happen under a lock both processes take. Failures are silent.
void AppendLogLine(const std::filesystem::path& log, std::string_view line);

}  // namespace orlix::system
