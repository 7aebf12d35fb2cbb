/*
 * Ends Discord with taskkill, waits a moment and has Discord's own Update.exe under LOCALAPPDATA
 * start it again. Both programs go through Start(), which hands back the process handle: the first
 * is waited for, the second is not.
 */
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/app/discord.h"
#include "common/win/cmdline.h"
#include "common/win/error.h"
#include "common/win/handle.h"
#include "common/win/wide.h"

namespace orlix::app {
namespace {

Result<win::Handle> Start(const std::wstring* program, const std::string& commandLine) {
  // CreateProcessW may write into the command line, so it needs a modifiable buffer. With no
  // program given, Windows takes the program from the line's first word and searches for it.
  std::wstring line = win::Wide(commandLine);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program ? program->c_str() : nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &si, &pi)) {
    return Fail(win::LastError("start " + commandLine));
  }
  CloseHandle(pi.hThread);
  return win::Handle(pi.hProcess);
}

}  // namespace

Result<void> restartDiscord() {
  // Its outcome does not matter: Discord may well not be running.
  if (auto kill = Start(nullptr, "taskkill /IM Discord.exe /F")) WaitForSingleObject(kill->get(), INFINITE);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  std::filesystem::path updater = std::filesystem::path(local ? local : L"") / L"Discord" / L"Update.exe";
  std::error_code ec;
  if (local == nullptr || !std::filesystem::is_regular_file(updater, ec)) return Fail("Discord не найден");
  const std::wstring program = updater.wstring();
  // Success means that Update.exe was launched, not that Discord is up.
  auto started = Start(&program, win::QuoteCommandLine(win::Narrow(program), {"--processStart", "Discord.exe"}));
  if (!started) return Fail(started.error());
  return {};
}

}  // namespace orlix::app
