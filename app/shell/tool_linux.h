#pragma once
// Desktop helper programs (dialogs, clipboard) run with their arguments as a
// list, never through a shell.

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace orlix::shell {

struct ToolResult {
  int exit_code = -1;
  std::string out;
};

// The program named `argv[0]` from PATH, or none.
bool HaveTool(std::string_view name);
enum class Output { kRead, kDiscard };

// Runs to its end with `input` on its standard input. kDiscard is for tools
// that leave a process of their own behind holding their output (the
// clipboard tools serve the text until another owner takes over): only the
// first process's end is waited for.
Result<ToolResult> RunTool(const std::vector<std::string>& argv, std::string_view input = {},
                           Output output = Output::kRead);

}  // namespace orlix::shell
