#pragma once
// The browser's command line for the window and the origin its page has.

#include <string>
#include <string_view>
#include <vector>

#include "app/shell/shell.h"

namespace orlix::shell {

// The page's own origin: a name that never resolves, served only by us.
inline constexpr std::string_view kOrigin = "https://orlix.app";

// What the window shows before the page is ours to serve: an app window
// needs a real document to start on (with about:blank the browser opens a
// tabbed window instead), and this one is empty and dark.
inline constexpr const char* kStartPage = "data:text/html,<html style=background:%230c0a12></html>";

// Everything but the debugging-pipe argument. `extra_args` is split at white
// space and `extra_disabled` at commas (the window process's two variables);
// both come after the shell's own.
std::vector<std::string> BrowserArgs(const Options& options, std::string_view extra_args,
                                     std::string_view extra_disabled);

}  // namespace orlix::shell
