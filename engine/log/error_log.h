#pragma once
// The engine's log files ("log" > "error" and "access"): lines appended with
// the local time (and the level, for errors at or above the configured one).

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "common/error.h"
#include "engine/config/config.h"

namespace orlix::engine {

class ErrorLog {
 public:
  ErrorLog() = default;
  ~ErrorLog();
  ErrorLog(const ErrorLog&) = delete;
  ErrorLog& operator=(const ErrorLog&) = delete;

  // Opens `path` for appending (nothing is written for an empty path).
  Result<void> Open(const std::string& path, LogLevel level);
  void Write(LogLevel level, std::string_view text);
  // A line without a level (the access log), written whenever the file is open.
  void WritePlain(std::string_view text);
  bool Open() const { return file_ != nullptr; }
  bool Enabled(LogLevel level) const { return file_ && level <= level_ && level != LogLevel::kNone; }

 private:
  std::mutex mu_;
  std::FILE* file_ = nullptr;
  LogLevel level_ = LogLevel::kNone;
};

}  // namespace orlix::engine
