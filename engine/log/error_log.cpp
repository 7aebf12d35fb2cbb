/*
 * Appends time-stamped lines to a file that Open opens and the destructor closes. A null file_
 * means that logging is off, and both write methods return early on it.
 */
#include "engine/log/error_log.h"

#include <chrono>

#include "common/format.h"
#include "common/fs.h"
#include "common/time.h"

#ifdef _WIN32
#include <cstdio>
#endif

namespace orlix::engine {

ErrorLog::~ErrorLog() {
  if (file_) std::fclose(file_);
}

Result<void> ErrorLog::Open(const std::string& path, LogLevel level) {
  level_ = level;
  if (path.empty() || level == LogLevel::kNone) return {};
#ifdef _WIN32
  file_ = _wfopen(fs::FromUtf8(path).c_str(), L"ab");
#else
  file_ = std::fopen(path.c_str(), "ab");
#endif
  // An unopenable file is an error for the caller, unlike an empty path or level kNone, which
  // succeed with file_ left null.
  if (!file_) return Fail(Error("log: cannot open " + Quote(path)));
  return {};
}

void ErrorLog::Write(LogLevel level, std::string_view text) {
  if (!Enabled(level)) return;
  // Indexed by the numeric value of LogLevel, so the order must follow the enum.
  static constexpr const char* kNames[] = {"None", "Error", "Warning", "Info", "Debug"};
  std::string stamp = FormatLocal(std::chrono::system_clock::now(), TimeLayout::kServiceLog);
  std::string line = stamp + " [" + kNames[static_cast<int>(level)] + "] " + std::string(text) + "\n";
  // The line is formatted before locking; one fwrite and flush under the lock keep lines whole.
  std::lock_guard lock(mu_);
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

void ErrorLog::WritePlain(std::string_view text) {
  if (!file_) return;
  std::string line = FormatLocal(std::chrono::system_clock::now(), TimeLayout::kServiceLog) + " " + std::string(text) + "\n";
  std::lock_guard lock(mu_);
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

}  // namespace orlix::engine
