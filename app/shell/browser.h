#pragma once
// The browser that draws the window: found on the system, started with its
// debugging pipe as our only way in, and ended.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/devtools.h"
#include "common/error.h"

namespace orlix::shell {

// Errors that mean no usable browser exists carry this kind.
inline constexpr const char* kNoBrowser = "no-browser";

class BrowserProcess {
 public:
  // Kills the browser if it still runs.
  virtual ~BrowserProcess() = default;
  // True when the browser ended within `limit`.
  virtual bool WaitExit(std::chrono::milliseconds limit) = 0;
  virtual void Kill() = 0;
};

struct StartedBrowser {
  std::unique_ptr<BrowserProcess> process;
  std::unique_ptr<DebugPipe> pipe;
  // The start to make instead when this browser ends before it answers, as
  // one started in another way than usual may (on Windows, unelevated under
  // the desktop shell); empty when there is none.
  std::function<Result<StartedBrowser>()> fallback;
};

// Windows: Edge, else Chrome, from App Paths and the usual install folders.
// Linux: Chromium or Chrome from PATH.
Result<std::filesystem::path> FindBrowser();

// `args` come without the pipe argument, which is added here. On Windows a
// program running elevated starts the browser unelevated, as a child of the
// desktop shell, where there is one; the start with our own token is then
// its fallback.
Result<StartedBrowser> StartBrowser(const std::filesystem::path& exe, const std::vector<std::string>& args);

}  // namespace orlix::shell
