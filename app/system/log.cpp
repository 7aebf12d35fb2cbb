/*
 * Formats timestamped lines and appends them to one log file in the data folder, one thread at a
 * time.
 */
#include "app/system/log.h"

#include <mutex>

#include "app/system/system.h"
#include "common/fs.h"

namespace orlix::system {
namespace {

std::mutex& logLock() {
  static std::mutex mu;  // the process-wide log lock
  return mu;
}

}  // namespace

std::string LogLine(SysTime t, std::string_view message) {
  std::string line = FormatLocal(t, TimeLayout::kAppLog);
  line += ' ';
  line += message;
  line += '\n';
  return line;
}

std::filesystem::path appLogPath() {
  static const std::filesystem::path path = [] {
    std::lock_guard lock(logLock());
    std::filesystem::path dir = appDataDir() / "logs";
    (void)fs::MakeDirs(dir);
    return dir / "app.log";
  }();
  return path;
}

void appLogLine(std::string_view message) {
  // Fetched before the lock is taken: the first call locks the same mutex while it creates the
  // folder, and a std::mutex cannot be locked twice by one thread.
  const std::filesystem::path& path = appLogPath();
  std::string line = LogLine(std::chrono::system_clock::now(), message);
  std::lock_guard lock(logLock());
  AppendLogLine(path, line);
}

}  // namespace orlix::system
