#pragma once
// The system's own tools that install the service (systemctl, groupadd,
// groupdel), run without a shell.

#include <string>
#include <vector>

#include "common/error.h"

namespace orlix::svc {

struct ToolResult {
  int exit_code = -1;
  std::string output;  // standard output and standard error, as they came
};

// Runs `argv` (the program found on PATH) to its end with no input.
Result<ToolResult> RunTool(const std::vector<std::string>& argv);

// `argv` run to a zero exit; otherwise an error naming the command with
// what it said.
Result<std::string> RunToolOk(const std::vector<std::string>& argv);

}  // namespace orlix::svc
