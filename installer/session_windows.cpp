/*
 * Starts a program on the signed-in user's desktop, using the token of the active console session,
 * or through explorer.exe when that token can't be obtained. The token and the environment block
 * are released on leaving the function.
 */
#include "installer/session_windows.h"

#include <windows.h>
#include <userenv.h>
#include <wtsapi32.h>

#include "common/win/cmdline.h"
#include "common/win/handle.h"
#include "common/win/wide.h"
#include "installer/process_windows.h"

namespace orlix::installer {
namespace {

constexpr DWORD kNoSession = 0xFFFFFFFF;

struct EnvironmentBlock {
  void* block = nullptr;
  ~EnvironmentBlock() {
    if (block != nullptr) DestroyEnvironmentBlock(block);
  }
};

}  // namespace

void LaunchInUserSession(const std::string& program, const std::vector<std::string>& args) {
  DWORD session = WTSGetActiveConsoleSessionId();
  HANDLE raw = nullptr;
  if (session == kNoSession || !WTSQueryUserToken(session, &raw)) {
    const std::string explorer = WindowsProgram("explorer.exe");
    (void)Start(explorer, win::QuoteCommandLine(explorer, {program}), false);
    return;
  }
  win::Handle token(raw);
  EnvironmentBlock env;
  // With a null block the program gets this process's environment instead of the user's, and the
  // start still goes ahead.
  if (!CreateEnvironmentBlock(&env.block, token.get(), FALSE)) env.block = nullptr;

  std::string line = "\"" + program + "\"";
  for (const auto& a : args) line += " " + a;
  std::wstring cmd = win::Wide(line);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  // lpDesktop takes a modifiable string, hence the array. This names the interactive desktop,
  // where the user can see the window.
  wchar_t desktop[] = L"winsta0\\default";
  si.lpDesktop = desktop;
  PROCESS_INFORMATION pi{};
  if (CreateProcessAsUserW(token.get(), nullptr, cmd.data(), nullptr, nullptr, FALSE,
                           CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, env.block, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

}  // namespace orlix::installer
