/*
 * Implements the child process with CreateProcessW, limiting what the child inherits to its two
 * output files. The constructor builds one command line, redirects output and changes this
 * process's environment for the moment of creation, then puts it back. That change is visible to
 * the whole process, so other threads may see it meanwhile. Kill and Wait work on the process
 * handle, and Wait keeps the exit code.
 */
#include <windows.h>

#include <vector>

#include "common/win/handle.h"
#include "common/win/wide.h"
#include "testing/spine/spine.h"

namespace orlix::spine {

// An empty process handle means that creation failed; code is filled by the first Wait.
struct ChildProcess::Impl {
  win::Handle process;
  std::optional<int> code;
};

namespace {

// The TRUE marks the handle inheritable, without which it could not be on the child's handle list.
// Sharing lets the file be opened by others while the child still writes.
win::FileHandle InheritableFile(const std::filesystem::path& p) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return win::FileHandle(CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Arguments are joined into one command line, so those that are empty or hold a space, tab or
// quote are put in quotes: a b becomes "a b", and an empty one becomes "" instead of vanishing.
std::wstring Quote(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
  std::wstring q = L"\"";
  for (wchar_t c : a) {
    if (c == L'"') q += L'\\';
    q += c;
  }
  return q + L"\"";
}

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& exe, const std::vector<std::string>& args, const Env& env,
                           const std::filesystem::path& out_file, const std::filesystem::path& err_file)
    : impl_(std::make_unique<Impl>()) {
  std::wstring cmd = Quote(exe.wstring());
  for (const auto& a : args) cmd += L" " + Quote(win::Wide(a));
  auto out = InheritableFile(out_file);
  auto err = InheritableFile(err_file);
  // The child inherits its two output files and nothing else: a socket of
  // the test's own servers held by the child would outlive their close.
  HANDLE inherited[] = {out.get(), err.get()};
  SIZE_T size = 0;
  // This first call is meant to fail; it only reports the size the list needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  InitializeProcThreadAttributeList(list, 1, 0, &size);
  // The list refers to the inherited array and does not copy it, so the array must live until the
  // list is deleted.
  UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr, nullptr);
  STARTUPINFOEXW six{};
  six.StartupInfo.cb = sizeof six;
  six.lpAttributeList = list;
  STARTUPINFOW& si = six.StartupInfo;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = out.get();
  si.hStdError = err.get();
  // The child inherits this process's environment; the extra variables are
  // set around its creation only.
  std::map<std::wstring, std::optional<std::wstring>> saved;
  for (const auto& [k, v] : env) {
    std::wstring wk = win::Wide(k);
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(wk.c_str(), buf, 32768);
    // The former value is kept before it is overwritten; nullopt makes the restore below remove
    // the variable.
    saved[wk] = n > 0 ? std::optional<std::wstring>(std::wstring(buf, n)) : std::nullopt;
    SetEnvironmentVariableW(wk.c_str(), win::Wide(v).c_str());
  }
  PROCESS_INFORMATION pi{};
  // Inheritance must be TRUE for the handle list to work, and the list then narrows it.
  // CreateProcessW may write into the command line, hence the mutable cmd.data().
  if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                     &si, &pi)) {
    impl_->process.reset(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  DeleteProcThreadAttributeList(list);
  // Runs whether or not creation succeeded, so a failed start leaves no extra variables behind.
  for (const auto& [k, v] : saved) SetEnvironmentVariableW(k.c_str(), v ? v->c_str() : nullptr);
}

ChildProcess::~ChildProcess() {
  Kill();
  Wait();
}

bool ChildProcess::started() const { return static_cast<bool>(impl_->process); }

void ChildProcess::Kill() {
  // The same code a SIGKILL gives on Linux, 128 + 9, so tests see one value on both systems.
  if (impl_->process && !impl_->code) TerminateProcess(impl_->process.get(), 137);
}

int ChildProcess::Wait() {
  // Nothing was started, so there is nothing to wait for; Wait then returns at once in the
  // destructor too.
  if (!impl_->process) return -1;
  if (!impl_->code) {
    WaitForSingleObject(impl_->process.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(impl_->process.get(), &code);
    impl_->code = static_cast<int>(code);
  }
  return *impl_->code;
}

std::filesystem::path ServiceExe() { return TestProgramDir() / "OrlixService.exe"; }

}  // namespace orlix::spine

namespace orlix::spine {
// Named pipes have no folder; the variable only keeps TestPipeName quiet.
void SetPipeDirForTests(const std::filesystem::path& dir) { _wputenv_s(L"ORLIX_PIPE_DIR", dir.c_str()); }
}  // namespace orlix::spine

namespace orlix::spine {
// A named pipe ends with the last handle of its server.
void RemovePipeLeftovers(const std::string&) {}
}  // namespace orlix::spine
