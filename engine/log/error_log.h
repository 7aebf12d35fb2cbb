#pragma once
// The engine's own log file ("log" > "error"): lines appended with the local
// time and the level, written only at or above the configured level.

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
  bool Enabled(LogLevel level) const { return file_ && level <= level_ && level != LogLevel::kNone; }

 private:
  std::mutex mu_;
  std::FILE* file_ = nullptr;
  LogLevel level_ = LogLevel::kNone;
};

}  // namespace orlix::engine
