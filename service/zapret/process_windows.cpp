/*
 * Starts programs as hidden Windows processes, ends leftover ones, and ties those it starts to the
 * life of the service. Spawn launches a plan, tries to put the new process into a job object
 * shared by the children of the same WinProcesses, and wraps the process handle in a WinChild,
 * through which the caller waits for or ends that one process. EndStrays needs no such handle: it
 * walks the process table and picks its targets by file name and path. The job handle is the state
 * that calls share, and a mutex guards its creation.
 */
#include <windows.h>
#include <tlhelp32.h>

#include <mutex>
#include <vector>

#include "common/format.h"
#include "common/fs.h"
#include "common/strings.h"
#include "common/win/error.h"
#include "common/win/handle.h"
#include "common/win/wide.h"
#include "service/zapret/process.h"
#include "common/win/cmdline.h"

namespace orlix::zapret {

namespace {

class WinChild final : public Child {
 public:
  WinChild(win::Handle process, DWORD pid) : process_(std::move(process)), pid_(pid) {}

  int Pid() const override { return static_cast<int>(pid_); }

  // Blocks without a timeout, so call it on a thread that may be held up. Exit code 0 is success
  // and any other becomes an error: code 3 reads "exit status 3". A process ended by Terminate
  // leaves code 1 and so reports a failure.
  Result<void> Wait() override {
    WaitForSingleObject(process_.get(), INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code)) return Fail(win::LastError("wait"));
    if (code == 0) return {};
    return Fail(Sprintf("exit status %d", code));
  }

  void Terminate() override {
    // The handle keeps the process object alive, so this never hits another process.
    TerminateProcess(process_.get(), 1);
  }

 private:
  win::Handle process_;
  DWORD pid_;
};

class WinProcesses final : public Processes {
 public:
  Result<std::unique_ptr<Child>> Spawn(const LaunchPlan& plan) override {
    // Kept in a writable string because CreateProcessW may modify the command-line buffer it is
    // given.
    std::wstring cmdline = Wide(win::QuoteCommandLine(fs::ToUtf8(plan.program), plan.args));

    // TRUE makes the files opened with it inheritable, which a handle must be to go on the
    // attribute list below.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    win::FileHandle out;
    if (plan.output) {
      out.reset(CreateFileW(plan.output->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    win::FileHandle null(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                     OPEN_EXISTING, 0, nullptr));

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
    BOOL inheritHandles = FALSE;
    DWORD flags = CREATE_NO_WINDOW;
    // Only the standard handles are inherited, whatever else in the service
    // happens to be inheritable at this moment.
    HANDLE inherited[] = {null.get(), out.get()};
    std::vector<char> attrs;
    // Redirection is all or nothing: with no output asked for, or a log that cannot be opened, the
    // program still starts but inherits no handles.
    if (out && null) {
      SIZE_T size = 0;
      // This call only reports how many bytes the list needs, so its failure result is expected.
      InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
      attrs.resize(size);
      auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.data());
      // The list keeps a pointer to `inherited` instead of a copy, so that array and `attrs` must
      // both outlive CreateProcessW. That is why they are declared outside this block.
      if (InitializeProcThreadAttributeList(list, 1, 0, &size) &&
          UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                    nullptr)) {
        si.lpAttributeList = list;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
        si.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = null.get();
        si.StartupInfo.hStdOutput = out.get();
        si.StartupInfo.hStdError = out.get();
        inheritHandles = TRUE;
      }
    }

    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessW(plan.program.c_str(), cmdline.data(), nullptr, nullptr, inheritHandles, flags, nullptr,
                             plan.workDir.c_str(), &si.StartupInfo, &pi);
    if (si.lpAttributeList != nullptr) DeleteProcThreadAttributeList(si.lpAttributeList);
    if (!ok) return Fail(win::LastError(Sprintf("start %s", fs::ToUtf8(plan.program))));
    CloseHandle(pi.hThread);
    win::Handle process(pi.hProcess);

    // `process` still holds the process object open, so the pid cannot pass to another process
    // before tieToService opens it.
    tieToService(pi.dwProcessId);
    return std::make_unique<WinChild>(std::move(process), pi.dwProcessId);
  }

  // Returns how many processes it ended. A failed snapshot gives 0, and a process that cannot be
  // opened, or whose path cannot be read, is left alone and not counted. An exceptPid of 0 spares
  // no real copy, since Windows gives that pid to the idle process.
  int EndStrays(const std::filesystem::path& binDir, int exceptPid) override {
    win::FileHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return 0;
    std::string prefix = ToLower(fs::ToUtf8(binDir));
    // The closing separator stops the prefix "c:\app\bin" from also matching
    // "c:\app\bin2\winws.exe".
    if (!prefix.ends_with('\\')) prefix += '\\';

    int ended = 0;
    PROCESSENTRY32W pe{};
    // Process32FirstW fails unless dwSize is set beforehand.
    pe.dwSize = sizeof pe;
    for (BOOL more = Process32FirstW(snap.get(), &pe); more; more = Process32NextW(snap.get(), &pe)) {
      std::string name = ToLower(Narrow(pe.szExeFile));
      if (name != "winws2.exe" && name != "winws.exe") continue;
      if (static_cast<int>(pe.th32ProcessID) == exceptPid) continue;
      win::Handle h(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pe.th32ProcessID));
      if (!h) continue;
      wchar_t image[MAX_PATH];
      // Goes in as the buffer's capacity and comes back as the path length without the terminator.
      DWORD size = MAX_PATH;
      if (!QueryFullProcessImageNameW(h.get(), 0, image, &size)) continue;
      if (!IsOwnStray(ToLower(Narrow(std::wstring_view(image, size))), prefix)) continue;
      if (TerminateProcess(h.get(), 1)) ++ended;
    }
    return ended;
  }

 private:
  static std::wstring Wide(const std::string& s) { return win::Wide(s); }
  static std::string Narrow(std::wstring_view s) { return win::Narrow(s); }

  // Every child joins one kill-on-close job, so Windows ends it with the service.
  void tieToService(DWORD pid) {
    std::lock_guard lock(job_mu_);
    // The job is made on first use and stored only once its limit is set, so after a failure the
    // next spawn tries again.
    if (!job_) {
      win::Handle job(CreateJobObjectW(nullptr, nullptr));
      if (!job) return;
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
      info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info, sizeof info)) return;
      job_ = std::move(job);
    }
    // AssignProcessToJobObject requires exactly these two rights on the process.
    win::Handle h(OpenProcess(PROCESS_TERMINATE | PROCESS_SET_QUOTA, FALSE, pid));
    if (h) AssignProcessToJobObject(job_.get(), h.get());
  }

  std::mutex job_mu_;
  // Must stay open as long as children should run: closing the last handle to the job ends the
  // processes in it.
  win::Handle job_;
};

}  // namespace

std::unique_ptr<Processes> NewProcesses() { return std::make_unique<WinProcesses>(); }

}  // namespace orlix::zapret
