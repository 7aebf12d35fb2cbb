// The browser is a child process in a job of ours (so it ends with us) that
// inherits exactly two handles: the ends of the debugging pipe it reads
// commands from and writes answers to, named on its command line.

#include <windows.h>

#include <cstdlib>

#include "app/shell/browser.h"
#include "common/format.h"
#include "common/win/cmdline.h"
#include "common/win/error.h"
#include "common/win/handle.h"
#include "common/win/wide.h"

namespace orlix::shell {

namespace {

class HandlePipe final : public DebugPipe {
 public:
  HandlePipe(win::FileHandle to, win::FileHandle from) : to_(std::move(to)), from_(std::move(from)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    DWORD got = 0;
    if (!ReadFile(from_.get(), buf, static_cast<DWORD>(std::min<size_t>(n, 1u << 20)), &got, nullptr)) {
      DWORD e = GetLastError();
      if (e == ERROR_BROKEN_PIPE) return size_t{0};
      return Fail(win::CodeError("read", e));
    }
    return static_cast<size_t>(got);
  }
  Result<void> Write(std::string_view data) override {
    while (!data.empty()) {
      DWORD put = 0;
      if (!WriteFile(to_.get(), data.data(), static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 20)), &put,
                     nullptr))
        return Fail(win::LastError("write"));
      data.remove_prefix(put);
    }
    return {};
  }

 private:
  win::FileHandle to_, from_;
};

class JobProcess final : public BrowserProcess {
 public:
  JobProcess(win::Handle job, win::Handle process) : job_(std::move(job)), process_(std::move(process)) {}
  ~JobProcess() override { Kill(); }
  bool WaitExit(std::chrono::milliseconds limit) override {
    return WaitForSingleObject(process_.get(), static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  }
  void Kill() override { TerminateJobObject(job_.get(), 1); }

 private:
  win::Handle job_, process_;
};

std::wstring Env(const wchar_t* name) {
  wchar_t buf[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(name, buf, MAX_PATH);
  return n == 0 || n >= MAX_PATH ? std::wstring() : std::wstring(buf, n);
}

bool IsFile(const std::wstring& p) {
  DWORD a = GetFileAttributesW(p.c_str());
  return !p.empty() && a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring AppPath(HKEY root, const wchar_t* exe) {
  std::wstring key = std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + exe;
  wchar_t buf[MAX_PATH];
  DWORD size = sizeof buf;
  if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) return {};
  std::wstring p(buf);
  if (p.size() >= 2 && p.front() == L'"' && p.back() == L'"') p = p.substr(1, p.size() - 2);
  return p;
}

}  // namespace

Result<std::filesystem::path> FindBrowser() {
  struct Kind {
    const wchar_t* exe;
    const wchar_t* folder;  // under the program folders and the local application data
  } kinds[] = {{L"msedge.exe", L"\\Microsoft\\Edge\\Application\\"}, {L"chrome.exe", L"\\Google\\Chrome\\Application\\"}};
  for (const auto& k : kinds) {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      std::wstring p = AppPath(root, k.exe);
      if (IsFile(p)) return std::filesystem::path(p);
    }
    for (const wchar_t* base : {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA"}) {
      std::wstring dir = Env(base);
      if (dir.empty()) continue;
      std::wstring p = dir + k.folder + k.exe;
      if (IsFile(p)) return std::filesystem::path(p);
    }
  }
  return Fail(Error("no Edge or Chrome found").WithKind(kNoBrowser));
}

Result<StartedBrowser> StartBrowser(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE cmd_read, cmd_write, out_read, out_write;
  if (!CreatePipe(&cmd_read, &cmd_write, &inherit, 0)) return Fail(win::LastError("pipe"));
  win::FileHandle child_in(cmd_read), ours_out(cmd_write);
  if (!CreatePipe(&out_read, &out_write, &inherit, 0)) return Fail(win::LastError("pipe"));
  win::FileHandle ours_in(out_read), child_out(out_write);
  SetHandleInformation(ours_out.get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(ours_in.get(), HANDLE_FLAG_INHERIT, 0);

  std::vector<std::string> all = args;
  all.push_back(Sprintf("--remote-debugging-io-pipes=%d,%d", static_cast<int>(reinterpret_cast<intptr_t>(child_in.get())),
                        static_cast<int>(reinterpret_cast<intptr_t>(child_out.get()))));
  std::wstring cmdline = win::Wide(win::QuoteCommandLine(win::Narrow(exe.wstring()), all));

  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attr_buf(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) return Fail(win::LastError("start browser"));
  HANDLE inherited[] = {child_in.get(), child_out.get()};
  UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.lpAttributeList = attrs;
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(exe.wstring().c_str(), cmdline.data(), nullptr, nullptr, TRUE,
                           CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &si.StartupInfo, &pi);
  DWORD err = GetLastError();
  DeleteProcThreadAttributeList(attrs);
  if (!ok) return Fail(win::CodeError(Sprintf("start %s", win::Narrow(exe.wstring())), err));
  win::Handle process(pi.hProcess), thread(pi.hThread);

  win::Handle job(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job) SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  if (!job || !AssignProcessToJobObject(job.get(), process.get())) {
    DWORD e = GetLastError();
    TerminateProcess(process.get(), 1);
    return Fail(win::CodeError("start browser: job", e));
  }
  ResumeThread(thread.get());
  return StartedBrowser{std::make_unique<JobProcess>(std::move(job), std::move(process)),
                        std::make_unique<HandlePipe>(std::move(ours_out), std::move(ours_in))};
}

}  // namespace orlix::shell
