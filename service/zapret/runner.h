#pragma once
// Keeps one copy of the DPI-bypass program running while the user wants the
// Discord bypass, restarts it 5 seconds after it exits, and makes sure no copy
// outlives the service.

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "common/clock.h"
#include "common/error.h"
#include "service/zapret/process.h"

namespace orlix::zapret {

struct Settings {
  // The program's root folder, holding "bin", "lua" and "lists".
  std::filesystem::path Dir;
  // Where the program's output goes, truncated at every start; empty: nowhere.
  std::filesystem::path LogFile;
  std::string MediaDomain;
};

// "<ProgramData>/ORLIX.net/logs/zapret.log" (C:\ProgramData or /var/lib when
// the variable is unset).
std::filesystem::path DefaultLogFile();

inline constexpr std::chrono::seconds kRestartDelay{5};

class Runner {
 public:
  Runner(Settings settings, Clock& clock, std::unique_ptr<Processes> processes = NewProcesses());
  // Ends the running program (as Stop does) and waits for its watcher.
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  Result<void> Start();
  void Stop();
  // ("on", ""), ("error", last failure) or ("off", "").
  std::pair<std::string, std::string> State();

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace orlix::zapret
