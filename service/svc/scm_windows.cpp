// Registration with the service control manager and the service's control
// loop. The SCM restarts the service after failures (recovery actions); a
// deliberate restart is an exit with code 3, which the SCM treats as one.

#include <windows.h>
#include <tlhelp32.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "common/detached.h"
#include "common/format.h"
#include "common/fs.h"
#include "common/log.h"
#include "common/win/error.h"
#include "common/win/handle.h"
#include "common/win/wide.h"
#include "service/svc/build.h"
#include "service/svc/command.h"
#include "service/svc/compose.h"
#include "service/svc/paths.h"
#include "service/svc/stop.h"

namespace orlix::svc {

namespace {

constexpr const wchar_t* kServiceName = L"OrlixService";
constexpr const wchar_t* kDisplayName = L"ORLIX.net Service";
constexpr const char* kDescription =
    "Подключение ORLIX.net и обходы. Держит туннель, чтобы приложению не нужны были права администратора.";
// 50 polls of 200 ms make 10 s, the limit for a stop and also for Install's wait for the running
// state.
constexpr int kPolls = 50;
constexpr auto kPollInterval = std::chrono::milliseconds(200);
constexpr DWORD kRestartExitCode = 3;

// Service manager handles are closed with CloseServiceHandle, not CloseHandle, and a failed open
// gives null rather than INVALID_HANDLE_VALUE, so they need traits of their own.
struct ScHandleTraits {
  using Type = SC_HANDLE;
  static SC_HANDLE Invalid() { return nullptr; }
  static void Close(SC_HANDLE h) { CloseServiceHandle(h); }
};
using ScHandle = win::Owned<ScHandleTraits>;

// The SCM's own message for a failed call, as the installer shows it.
Error ScmError(std::string_view what) { return win::LastError(what); }

// Returns 0 when the query fails. No service state has that value, so the polling loops take it as
// "not there yet" and go on.
DWORD QueryState(SC_HANDLE s) {
  SERVICE_STATUS st{};
  if (!QueryServiceStatus(s, &st)) return 0;
  return st.dwCurrentState;
}

// Sends stop and waits up to 10 s for the stopped state; a time-out is not an error.
void StopAndWait(SC_HANDLE s) {
  SERVICE_STATUS st{};
  // The call fails when the service is not running, so a stopped service costs no waiting.
  if (!ControlService(s, SERVICE_CONTROL_STOP, &st)) return;
  for (int i = 0; i < kPolls; ++i) {
    if (QueryState(s) == SERVICE_STOPPED) return;
    std::this_thread::sleep_for(kPollInterval);
  }
}

// The service manager reads the path as a command line. Unquoted, C:\Program Files\x.exe would
// first be tried as C:\Program.
std::wstring QuotedIfSpaced(const std::wstring& path) {
  if (path.find(L' ') == std::wstring::npos) return path;
  return L"\"" + path + L"\"";
}

// Description, service SID type and recovery settings. Each is applied even
// when an earlier one is refused; the refusals are returned.
std::vector<Error> Configure(SC_HANDLE s) {
  std::vector<Error> refused;
  // The configuration call has just run as this lambda's argument, so ScmError still finds that
  // call's last error. Any other system call placed between the two could replace it.
  auto note = [&](bool ok, std::string_view what) {
    if (!ok) refused.push_back(ScmError(what));
  };
  // SERVICE_DESCRIPTIONW wants a writable pointer, so the text lives in a local string that
  // outlasts the call.
  std::wstring desc = win::Wide(kDescription);
  SERVICE_DESCRIPTIONW d{desc.data()};
  note(ChangeServiceConfig2W(s, SERVICE_CONFIG_DESCRIPTION, &d), "set description");
  SERVICE_SID_INFO sid{SERVICE_SID_TYPE_UNRESTRICTED};
  note(ChangeServiceConfig2W(s, SERVICE_CONFIG_SERVICE_SID_INFO, &sid), "set service SID type");
  SC_ACTION actions[3] = {{SC_ACTION_RESTART, 2000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 15000}};
  SERVICE_FAILURE_ACTIONSW fa{};
  // This period is in seconds, while the delays above are in milliseconds. Failures after the
  // third repeat the last action, a restart after 15 s.
  fa.dwResetPeriod = 3600;
  fa.cActions = 3;
  fa.lpsaActions = actions;
  note(ChangeServiceConfig2W(s, SERVICE_CONFIG_FAILURE_ACTIONS, &fa), "set recovery actions");
  // Without this flag the recovery actions run only when the process dies without reporting a
  // stop. With it, a stop reported with an error code, as Main does when a start fails, also leads
  // to a restart.
  SERVICE_FAILURE_ACTIONS_FLAG flag{TRUE};
  note(ChangeServiceConfig2W(s, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag), "set failure actions flag");
  return refused;
}

// ---- service mode ----

class ServiceRun {
 public:
  void Main();
  DWORD Control(DWORD control, DWORD event_type);

 private:
  void report(DWORD state, DWORD exit_code = NO_ERROR, DWORD specific = 0);

  SERVICE_STATUS_HANDLE handle_ = nullptr;
  std::mutex status_mu_;
  SERVICE_STATUS status_{};
  // Guards requests_, which Control fills on the dispatcher's thread and Main empties on the
  // service's own thread.
  std::mutex mu_;
  std::condition_variable cv_;
  // Control code and event type, in order of arrival. Requests that come in while Main is still
  // starting wait here until its loop begins.
  std::deque<std::pair<DWORD, DWORD>> requests_;
};

// The SCM calls ServiceMainW without any context, so the one run of this
// process is reached through this pointer.
ServiceRun* g_run = nullptr;

DWORD WINAPI HandlerEx(DWORD control, DWORD event_type, LPVOID, LPVOID) {
  return g_run->Control(control, event_type);
}

void WINAPI ServiceMainW(DWORD, LPWSTR*) { g_run->Main(); }

// Fills the whole status for the given state and sends it under status_mu_. A nonzero specific
// code takes precedence over exit_code: report(SERVICE_STOPPED, NO_ERROR, 1) sends
// ERROR_SERVICE_SPECIFIC_ERROR with 1 as the service's own code.
void ServiceRun::report(DWORD state, DWORD exit_code, DWORD specific) {
  std::lock_guard lock(status_mu_);
  status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status_.dwCurrentState = state;
  // Outside the running state no controls are accepted, so the service manager itself turns away a
  // stop during start or teardown.
  status_.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_POWEREVENT : 0;
  status_.dwWin32ExitCode = specific != 0 ? ERROR_SERVICE_SPECIFIC_ERROR : exit_code;
  status_.dwServiceSpecificExitCode = specific;
  // The hint is in milliseconds and applies to the pending states; starting gets the same
  // allowance as stopping.
  status_.dwWaitHint = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING
                           ? static_cast<DWORD>(std::chrono::milliseconds(kStopTime).count())
                           : 0;
  SetServiceStatus(handle_, &status_);
}

// Queues the request and returns at once, because the service manager expects a handler to answer
// quickly and a teardown takes longer. NO_ERROR therefore means accepted, not done.
DWORD ServiceRun::Control(DWORD control, DWORD event_type) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
    case SERVICE_CONTROL_INTERROGATE:
    case SERVICE_CONTROL_POWEREVENT: {
      std::lock_guard lock(mu_);
      requests_.emplace_back(control, event_type);
      cv_.notify_one();
      return NO_ERROR;
    }
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// Runs the service from registration to the final stopped report. A start that fails after
// registration reports stopped with the specific code 1, which the recovery settings treat as a
// failure.
void ServiceRun::Main() {
  handle_ = RegisterServiceCtrlHandlerExW(kServiceName, HandlerEx, nullptr);
  if (handle_ == nullptr) {
    log::Printf("svc.Run: %v", win::LastError("register control handler"));
    return;
  }
  // Reported before the slow steps, so the service manager sees a start in progress.
  report(SERVICE_START_PENDING);
  auto data_dir = DataDir();
  if (data_dir) OpenServiceLog(*data_dir);
  log::SetLayout(TimeLayout::kServiceLog);
  log::Printf("OrlixService %s starting", kServiceVersion);
  // Checked only now, so that the log layout is set and the starting line is written even when
  // there is no data folder.
  if (!data_dir) {
    log::Printf("data folder: %v", data_dir.error());
    report(SERVICE_STOPPED, NO_ERROR, 1);
    return;
  }
  RealClock clock;
  auto built = BuildServer(*data_dir, clock);
  if (!built) {
    log::Printf("start: %v", built.error());
    report(SERVICE_STOPPED, NO_ERROR, 1);
    return;
  }
  server::Server& srv = **built;
  // The process ends without reporting the stopped state, and the service manager takes that as a
  // failure and restarts it.
  srv.Restart = [] { ExitProcess(kRestartExitCode); };
  srv.Tun().SetOnStuck([&srv] {
    // The work goes to a detached thread, so the callback returns without waiting for the pause
    // and the close.
    RunDetached([&srv] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      srv.Close();
      ExitProcess(kRestartExitCode);
    });
  });
  if (auto r = srv.Listen(); !r) {
    log::Printf("listen: %v", r.error());
    report(SERVICE_STOPPED, NO_ERROR, 1);
    return;
  }
  // Comes after Listen has succeeded, so Install, which waits for this state, returns only once
  // the service is listening.
  report(SERVICE_RUNNING);
  std::stop_source stop;
  srv.StartUpdates(stop.get_token());
  std::vector<std::jthread> resumes;
  for (;;) {
    std::unique_lock lock(mu_);
    // The condition is tested before sleeping, so a request queued earlier is not missed.
    cv_.wait(lock, [&] { return !requests_.empty(); });
    auto [control, event_type] = requests_.front();
    requests_.pop_front();
    // Released before the request is handled; otherwise Control would block for as long as a
    // teardown takes.
    lock.unlock();
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
      report(SERVICE_STOP_PENDING);
      // A resume still waiting to reconnect would bring the tunnel back
      // after the teardown; let it finish first.
      resumes.clear();
      StopServer(srv);
      break;
    }
    if (control == SERVICE_CONTROL_INTERROGATE) {
      // Answers with the last reported status unchanged.
      std::lock_guard s(status_mu_);
      SetServiceStatus(handle_, &status_);
    } else if (control == SERVICE_CONTROL_POWEREVENT && event_type == PBT_APMRESUMEAUTOMATIC) {
      // Resume gets its own thread, so a stop can still be taken from the queue meanwhile. Other
      // power events are dropped.
      resumes.emplace_back([&srv] { srv.Tun().Resume(); });
    }
  }
  // Updates are told to stop before the server they were started on is destroyed.
  stop.request_stop();
  built->reset();
  // Must stay last: once the stopped state is reported, the process may end before later work is
  // finished.
  report(SERVICE_STOPPED);
}

// Started by the SCM: the parent process is services.exe. Asking the
// dispatcher instead would make a console start wait for it to give up.
bool StartedByScm() {
  win::FileHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return false;
  DWORD self = GetCurrentProcessId(), parent = 0;
  std::wstring parent_exe;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  // Two passes over one snapshot, because the parent may be listed before this process: the first
  // finds the parent's id, the second its program name.
  for (BOOL ok = Process32FirstW(snap.get(), &e); ok; ok = Process32NextW(snap.get(), &e)) {
    if (e.th32ProcessID == self) parent = e.th32ParentProcessID;
  }
  if (parent == 0) return false;
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap.get(), &e); ok; ok = Process32NextW(snap.get(), &e)) {
    if (e.th32ProcessID == parent) return _wcsicmp(e.szExeFile, L"services.exe") == 0;
  }
  return false;
}

}  // namespace

const char* const kUsage = "OrlixService is started by Windows. Use: install | uninstall | debug";

// Returns no value when this is not a service start, leaving the command line to the caller.
// Otherwise the dispatcher call blocks until the service has stopped, so run can live on this
// stack.
std::optional<int> RunService() {
  if (!StartedByScm()) return std::nullopt;
  ServiceRun run;
  // Set before the dispatcher starts, since that calls ServiceMainW on another thread.
  g_run = &run;
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(kServiceName), ServiceMainW}, {nullptr, nullptr}};
  if (StartServiceCtrlDispatcherW(table)) return 0;
  // Saved first, as logging could change the last error.
  DWORD err = GetLastError();
  if (err == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) return std::nullopt;
  log::Printf("svc.Run: %v", win::CodeError("start service dispatcher", err));
  return 0;
}

// Replaces an existing registration, then creates and starts the service and waits for it to run.
// Repeating it is therefore allowed, but it interrupts a running service. A failure after creation
// leaves the new registration in place.
Result<void> Install() {
  auto exe = fs::ProgramPath();
  if (!exe) return Fail(exe.error());
  ScHandle m(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!m) return Fail(ScmError("open service manager"));
  if (ScHandle old(OpenServiceW(m.get(), kServiceName, SERVICE_ALL_ACCESS)); old) {
    StopAndWait(old.get());
    DeleteService(old.get());
    // DeleteService only marks the service; it goes when the last handle is closed. Holding this
    // one through the pause would make the creation below fail.
    old.reset();
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::wstring path = QuotedIfSpaced(exe->wstring());
  ScHandle s(CreateServiceW(m.get(), kServiceName, kDisplayName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                            SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr,
                            nullptr, nullptr));
  if (!s) return Fail(ScmError("create service"));
  // The service itself is registered and works; a setting that this
  // system's service manager refuses is missing. Say which and go on.
  for (const Error& e : Configure(s.get())) std::fprintf(stderr, "warning: %s\n", e.Text().c_str());
  if (!StartServiceW(s.get(), 0, nullptr))
    return Fail(Errorf("service created but did not start: %w", ScmError("start service")));
  // StartServiceW returns before the service is up, so the state has to be polled.
  for (int i = 0; i < kPolls; ++i) {
    if (QueryState(s.get()) == SERVICE_RUNNING) return {};
    std::this_thread::sleep_for(kPollInterval);
  }
  return Fail("service did not reach the running state");
}

Result<void> Uninstall() {
  ScHandle m(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!m) return Fail(ScmError("open service manager"));
  ScHandle s(OpenServiceW(m.get(), kServiceName, SERVICE_ALL_ACCESS));
  if (!s) {
    if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) return {};  // nothing to remove
    return Fail(ScmError("open service"));
  }
  // Stopped first, because a running service would stay registered, marked for deletion, until it
  // ends.
  StopAndWait(s.get());
  if (!DeleteService(s.get())) return Fail(ScmError("delete service"));
  return RemoveTunAdapter();
}

}  // namespace orlix::svc
