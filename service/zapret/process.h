#pragma once
// The operating system's side of the runner: starting the bypass program
// hidden with its output in a log, tying it to the service's life, waiting
// for it, ending it, and finding copies of it that nobody owns any more.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace orlix::zapret {

struct LaunchPlan {
  std::filesystem::path program;
  std::vector<std::string> args;  // without the program itself
  std::filesystem::path workDir;
  // Standard output and error go here (created, truncated); nowhere when
  // absent or when the file cannot be opened.
  std::optional<std::filesystem::path> output;
};

class Child {
 public:
  virtual ~Child() = default;
  virtual int Pid() const = 0;
  // Blocks until the process has ended. Success for a clean exit (code 0),
  // otherwise the reason in its usual words ("exit status 3", "signal: killed").
  virtual Result<void> Wait() = 0;
  // Ends the process (exit code 1 on Windows). Harmless after it has ended.
  virtual void Terminate() = 0;
};

class Processes {
 public:
  virtual ~Processes() = default;
  // Starts the program; on success the child is already tied to the life of
  // this process where the platform allows it.
  virtual Result<std::unique_ptr<Child>> Spawn(const LaunchPlan& plan) = 0;
  // Ends every running "winws2.exe" or "winws.exe" whose image lies under
  // `binDir` or under any folder named "orlix.net", except `exceptPid`.
  // Returns how many were ended.
  virtual int EndStrays(const std::filesystem::path& binDir, int exceptPid) = 0;
};

// The real implementation of this platform.
std::unique_ptr<Processes> NewProcesses();

// The test applied to a stray's image path (both already lower-cased, the
// prefix ending in a separator), shared by both platforms.
bool IsOwnStray(std::string_view lowerImage, std::string_view lowerBinPrefix);

}  // namespace orlix::zapret
