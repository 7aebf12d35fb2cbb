#pragma once
// Windows: the process the browser is started under.

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/shell/browser.h"
#include "common/error.h"
#include "common/win/handle.h"

namespace orlix::shell {

// The browser as a child of `parent` (opened with PROCESS_CREATE_PROCESS and
// PROCESS_DUP_HANDLE): it takes that process's token, session and job, and
// is put in a job of ours as well, so it still ends with us. Its fallback is
// the start as our own child, which is also made at once when the start
// under `parent` fails. A null `parent`: our own child, without fallback.
Result<StartedBrowser> StartBrowserUnder(HANDLE parent, const std::filesystem::path& exe,
                                         const std::vector<std::string>& args);

// The desktop shell's process (the shell window's owner) when we run
// elevated and it runs unelevated as the same user; empty otherwise: no
// shell window (a service's session, a bare Wine), nothing to gain, or
// another user's shell.
win::Handle UnelevatedShellProcess();

}  // namespace orlix::shell
