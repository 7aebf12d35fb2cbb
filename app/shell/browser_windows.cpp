// The browser is a child process in a job of ours (so it ends with us) that
// inherits exactly two handles: the ends of the debugging pipe it reads
// commands from and writes answers to, named on its command line. A program
// running elevated starts it under the desktop shell instead, so that the
// browser runs unelevated in the user's session as browsers expect, while the
// bound object stays with us on the other end of the pipe.

#include <windows.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "app/shell/browser.h"
#include "app/shell/browser_windows.h"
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

// What a start under another process needs to know of its token.
struct TokenFacts {
  bool elevated = false;
  std::vector<unsigned char> user;  // the user's SID
};

std::optional<TokenFacts> FactsOf(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
  win::Handle owned(token);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(owned.get(), TokenElevation, &elevation, sizeof elevation, &size)) return std::nullopt;
  alignas(TOKEN_USER) unsigned char buf[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  if (!GetTokenInformation(owned.get(), TokenUser, buf, sizeof buf, &size)) return std::nullopt;
  auto* sid = static_cast<unsigned char*>(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid);
  return TokenFacts{elevation.TokenIsElevated != 0, {sid, sid + GetLengthSid(sid)}};
}

// The value in `process` of an inheritable copy of our handle `ours`.
Result<HANDLE> CopyInto(HANDLE process, HANDLE ours) {
  HANDLE there = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), ours, process, &there, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return Fail(win::LastError("start browser: hand the pipe to its parent"));
  return there;
}

// A handle of ours copied into another process, closed there when this goes,
// whichever way the start went.
class HandleIn {
 public:
  HandleIn(HANDLE process, HANDLE value) : process_(process), value_(value) {}
  HandleIn(const HandleIn&) = delete;
  HandleIn& operator=(const HandleIn&) = delete;
  // Moved back to us and closed here: Wine closes nothing when asked to
  // close a source without a target process.
  ~HandleIn() {
    HANDLE back = nullptr;
    if (DuplicateHandle(process_, value_, GetCurrentProcess(), &back, 0, FALSE,
                        DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS))
      CloseHandle(back);
  }
  HANDLE value() const { return value_; }

 private:
  HANDLE process_, value_;
};

// The browser as a child of `parent`, or of us when it is null. It inherits
// exactly the two pipe ends, which must be valid in the process it inherits
// from: under another parent, copies made there.
Result<StartedBrowser> Start(HANDLE parent, const std::filesystem::path& exe, const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, parent == nullptr};
  HANDLE cmd_read, cmd_write, out_read, out_write;
  if (!CreatePipe(&cmd_read, &cmd_write, &inherit, 0)) return Fail(win::LastError("pipe"));
  win::FileHandle child_in(cmd_read), ours_out(cmd_write);
  if (!CreatePipe(&out_read, &out_write, &inherit, 0)) return Fail(win::LastError("pipe"));
  win::FileHandle ours_in(out_read), child_out(out_write);
  SetHandleInformation(ours_out.get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(ours_in.get(), HANDLE_FLAG_INHERIT, 0);

  std::optional<HandleIn> parent_in, parent_out;
  HANDLE inherited[] = {child_in.get(), child_out.get()};
  if (parent != nullptr) {
    auto in = CopyInto(parent, child_in.get());
    if (!in) return Fail(in.error());
    parent_in.emplace(parent, *in);
    auto out = CopyInto(parent, child_out.get());
    if (!out) return Fail(out.error());
    parent_out.emplace(parent, *out);
    inherited[0] = parent_in->value();
    inherited[1] = parent_out->value();
  }

  std::vector<std::string> all = args;
  all.push_back(Sprintf("--remote-debugging-io-pipes=%d,%d", static_cast<int>(reinterpret_cast<intptr_t>(inherited[0])),
                        static_cast<int>(reinterpret_cast<intptr_t>(inherited[1]))));
  std::wstring cmdline = win::Wide(win::QuoteCommandLine(win::Narrow(exe.wstring()), all));

  DWORD count = parent == nullptr ? 1 : 2;
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, count, 0, &size);
  std::vector<char> attr_buf(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  if (!InitializeProcThreadAttributeList(attrs, count, 0, &size)) return Fail(win::LastError("start browser"));
  UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr, nullptr);
  if (parent != nullptr)
    UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_PARENT_PROCESS, &parent, sizeof parent, nullptr, nullptr);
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

  // Under another parent the browser is in that parent's job, if any, and
  // in ours inside it.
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
                        std::make_unique<HandlePipe>(std::move(ours_out), std::move(ours_in)), {}};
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
  win::Handle shell = UnelevatedShellProcess();
  return StartBrowserUnder(shell.get(), exe, args);
}

Result<StartedBrowser> StartBrowserUnder(HANDLE parent, const std::filesystem::path& exe,
                                         const std::vector<std::string>& args) {
  if (parent == nullptr) return Start(nullptr, exe, args);
  auto under = Start(parent, exe, args);
  if (!under) return Start(nullptr, exe, args);
  under->fallback = [exe, args] { return Start(nullptr, exe, args); };
  return under;
}

win::Handle UnelevatedShellProcess() {
  auto ours = FactsOf(GetCurrentProcess());
  if (!ours || !ours->elevated) return {};
  HWND shell = GetShellWindow();
  DWORD pid = 0;
  if (shell == nullptr || GetWindowThreadProcessId(shell, &pid) == 0 || pid == 0 || pid == GetCurrentProcessId())
    return {};
  win::Handle process(
      OpenProcess(PROCESS_CREATE_PROCESS | PROCESS_DUP_HANDLE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return {};
  // Another account's shell (elevated with an administrator's password)
  // would run the browser as a user who cannot write our profile folder.
  auto theirs = FactsOf(process.get());
  if (!theirs || theirs->elevated || theirs->user != ours->user) return {};
  return process;
}

}  // namespace orlix::shell
