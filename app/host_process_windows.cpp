/*
 * Starts this program again with CreateProcessW and keeps the process handle in a Child, whose
 * Wait blocks until the process ends and then reads its exit code. The open handle is what keeps
 * that code readable after the end.
 */
#include <windows.h>

#include "app/host_process.h"
#include "common/format.h"
#include "common/fs.h"
#include "common/win/cmdline.h"
#include "common/win/error.h"
#include "common/win/handle.h"
#include "common/win/wide.h"

namespace orlix::app {

namespace {

class Child final : public WindowChild {
 public:
  explicit Child(win::Handle process) : process_(std::move(process)) {}
  int Wait() override {
    WaitForSingleObject(process_.get(), INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code)) return -1;
    return static_cast<int>(code);
  }

 private:
  win::Handle process_;
};

}  // namespace

Result<std::unique_ptr<WindowChild>> StartSelf(const std::vector<std::string>& args) {
  auto exe = fs::ProgramPath();
  if (!exe) return Fail(Errorf("own program: %w", exe.error()));
  const std::wstring& self = exe->native();
  // CreateProcessW may write into the command line it is given, so this has to be a modifiable
  // buffer.
  std::wstring cmdline = win::Wide(win::QuoteCommandLine(win::Narrow(self), args));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self.c_str(), cmdline.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return Fail(win::LastError(win::Narrow(self)));
  // Nothing here uses the thread handle, and it would leak if left open; the process handle passes
  // to the Child.
  CloseHandle(pi.hThread);
  return std::make_unique<Child>(win::Handle(pi.hProcess));
}

}  // namespace orlix::app
