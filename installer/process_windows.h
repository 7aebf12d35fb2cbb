#pragma once
// Starting the system's command-line programs the installer relies on, from
// the system folder only, so that a program of the same name beside the
// installer (a downloads folder) is never run elevated.

#include <string>
#include <vector>

#include "common/error.h"

namespace orlix::installer {

struct RunResult {
  unsigned long exit_code = 0;
  std::string output;  // standard output and standard error together
};

// The full path of a program in the Windows system folder ("tasklist.exe")
// or the Windows folder ("explorer.exe").
std::string SystemProgram(const char* file);
std::string WindowsProgram(const char* file);

// Runs `program` with `args`, hidden and without a console, and waits for it.
Result<RunResult> RunHidden(const std::string& program, const std::vector<std::string>& args);

// Starts `command_line` without waiting: hidden and without a console when
// `hidden`, else plainly. `dir` is its working folder (empty: this one's).
Result<void> Start(const std::string& program, const std::string& command_line, bool hidden,
                   const std::string& dir = "");

}  // namespace orlix::installer
