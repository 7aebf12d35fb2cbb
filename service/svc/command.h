#pragma once
// The service program's command line: install | uninstall | debug, or no
// argument when the service control manager starts it.

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace orlix::svc {

// What a start by hand without a command prints; it names the platform's
// service manager.
extern const char* const kUsage;

// Runs the command named by the first of `args` (the program name left out)
// and returns the process exit code.
int RunCommand(const std::vector<std::string>& args);

// Console mode: serves the pipe until a stop signal (Linux) and then stops
// as the service does.
Result<void> RunDebug();

// Platform parts. RunService runs the service and returns the process's
// exit code, or nothing when the process was not started by the service
// manager (the SCM, systemd).
std::optional<int> RunService();
Result<void> Install();
Result<void> Uninstall();

}  // namespace orlix::svc
