#include <windows.h>

#include "app/host_process.h"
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
  wchar_t self[32768];
  DWORD n = GetModuleFileNameW(nullptr, self, 32768);
  if (n == 0 || n >= 32768) return Fail(win::LastError("own program"));
  std::wstring cmdline = win::Wide(win::QuoteCommandLine(win::Narrow(self), args));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self, cmdline.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return Fail(win::LastError(win::Narrow(self)));
  CloseHandle(pi.hThread);
  return std::make_unique<Child>(win::Handle(pi.hProcess));
}

}  // namespace orlix::app
