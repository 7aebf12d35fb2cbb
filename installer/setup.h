#pragma once
// `Setup`, the object bound into the installer page: the page learns the
// mode and folder from it, lets the user pick a folder, and runs the
// install or the uninstall, following their phases through "step" events.

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "app/shell/shell.h"
#include "common/clock.h"
#include "common/json.h"
#include "installer/machine.h"
#include "installer/modes.h"
#include "installer/switches.h"

namespace orlix::installer {

class Setup {
 public:
  // All outlive the object. The install folder starts as `dir`.
  Setup(Machine& machine, Modes& modes, Clock& clock, const Switches& switches, std::string dir);

  // The window this object is bound into; calls before it is set do not
  // reach any window.
  void Attach(shell::Context* window);
  // Whether the window may close now: not while an install or uninstall runs.
  bool MayClose() const { return !busy_; }

  // The page's calls: `args` is the JSON array of its arguments.
  shell::Answer Call(std::string_view method, const json::Value& args);

  std::string Dir() const;

 private:
  shell::Answer info();
  shell::Answer chooseDir();
  shell::Answer install(const json::Value& args);
  shell::Answer uninstall(const json::Value& args);
  shell::Answer launch();
  shell::Answer openUrl(const json::Value& args);
  void emit(const Step& step);
  // Called without the lock held: the window may call back into this object.
  shell::Context* window() const;

  Machine& machine_;
  Modes& modes_;
  Clock& clock_;
  const Switches switches_;
  mutable std::mutex mu_;  // guards dir_ and window_
  std::string dir_;
  shell::Context* window_ = nullptr;
  std::mutex run_mu_;  // one install or uninstall at a time
  std::atomic<bool> busy_{false};
};

}  // namespace orlix::installer
