#pragma once
// The order in which each mode runs the installation operations: the quiet
// install of the updater and of administrators, the quiet uninstall of the
// programs list, and the interactive install and uninstall that report
// their phases to the page.

#include <functional>
#include <string>

#include "common/clock.h"
#include "common/error.h"
#include "installer/extract.h"
#include "installer/machine.h"

namespace orlix::installer {

// One "step" event of the page: a phase ("stop", "files", "service",
// "shortcuts", "finish"), its state ("run", "done", "fail"), the error text
// of a failure, and where the progress bar stands (0 to 100).
struct Step {
  std::string id;
  std::string state;
  std::string detail;
  double pct = 0;

  bool operator==(const Step&) const = default;
};

using StepSink = std::function<void(const Step&)>;

class Modes {
 public:
  // All three outlive the modes; `clock` paces the progress events.
  Modes(Machine& machine, const Extractor& extractor, Clock& clock)
      : machine_(machine), extractor_(extractor), clock_(clock) {}

  // Writes the files and registers the service; `relaunch` ("", "window" or
  // "tray") starts the app again when it was running before.
  Result<void> QuietInstall(const std::string& dir, const std::string& relaunch);
  // Leaves the user's data in place.
  void QuietUninstall(const std::string& dir);

  Result<void> Install(const std::string& dir, bool desktop, const StepSink& step);
  // Never fails: whatever is already gone counts as removed.
  void Uninstall(const std::string& dir, bool remove_user_data, const StepSink& step);

 private:
  Result<void> writeFiles(const std::string& dir, const Progress& progress);
  void removeRegistration();

  Machine& machine_;
  const Extractor& extractor_;
  Clock& clock_;
};

}  // namespace orlix::installer
