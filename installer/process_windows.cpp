/*
 * Builds full paths to Windows programs and starts processes with CreateProcessW, passing the
 * program path apart from the command line so that no search path is used. RunHidden collects the
 * output through a pipe and waits for the exit; Start returns as soon as the process exists.
 */
#include "installer/process_windows.h"

#include <windows.h>

#include "common/format.h"
#include "common/win/cmdline.h"
#include "common/win/error.h"
#include "common/win/handle.h"
#include "common/win/wide.h"

namespace orlix::installer {
namespace {

std::string FolderPlus(UINT (*get)(LPWSTR, UINT), const char* file) {
  wchar_t buf[MAX_PATH];
  UINT n = get(buf, MAX_PATH);
  // On success n is the length without the terminator. For a buffer that is too small it is the
  // size needed, so buf is read only when n is below MAX_PATH.
  std::string dir = n > 0 && n < MAX_PATH ? win::Narrow(std::wstring_view(buf, n)) : "C:\\Windows";
  return dir + "\\" + file;
}

UINT WINAPI SystemDir(LPWSTR b, UINT n) { return GetSystemDirectoryW(b, n); }
UINT WINAPI WindowsDir(LPWSTR b, UINT n) { return GetSystemWindowsDirectoryW(b, n); }

}  // namespace

std::string SystemProgram(const char* file) { return FolderPlus(SystemDir, file); }
std::string WindowsProgram(const char* file) { return FolderPlus(WindowsDir, file); }

// Only a failed pipe or start is an error. A program that ran and failed still gives a result, so
// callers must look at exit_code.
Result<RunResult> RunHidden(const std::string& program, const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read_raw = nullptr, write_raw = nullptr;
  if (!CreatePipe(&read_raw, &write_raw, &sa, 0)) return Fail(win::LastError("pipe"));
  win::Handle read_end(read_raw), write_end(write_raw);
  // The pipe was created with both ends inheritable; the child needs only the write end.
  SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);

  std::wstring app = win::Wide(program);
  // CreateProcessW may write into the command line, so it needs a modifiable buffer.
  std::wstring cmd = win::Wide(win::QuoteCommandLine(program, args));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = write_end.get();
  si.hStdError = write_end.get();
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    return Fail(win::LastError("start " + program));
  win::Handle process(pi.hProcess);
  win::Handle thread(pi.hThread);
  write_end.reset();  // the child holds the only write end now; EOF comes when it exits

  RunResult r;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(read_end.get(), buf, sizeof buf, &n, nullptr) && n > 0) r.output.append(buf, n);
  // Waiting comes after reading to the end: a child with more output than the pipe holds would
  // block on writing and never exit.
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  r.exit_code = code;
  return r;
}

Result<void> Start(const std::string& program, const std::string& command_line, bool hidden, const std::string& dir) {
  std::wstring app = win::Wide(program);
  std::wstring cmd = win::Wide(command_line);
  std::wstring wdir = win::Wide(dir);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, hidden ? CREATE_NO_WINDOW : 0, nullptr,
                      dir.empty() ? nullptr : wdir.c_str(), &si, &pi))
    return Fail(win::LastError("start " + program));
  // Closing the handles does not end the process; it only gives up this side's hold on it.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace orlix::installer
