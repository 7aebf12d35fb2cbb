#include <windows.h>

#include <random>
#include <string>

#include "engine/testing/v2ray_peer.h"

namespace orlix::engine::protocols::testpeer {

// Under Wine a Windows process can start the host's own v2ray binary
// directly through its Z: drive.
struct V2rayProcess::Impl {
  HANDLE process = nullptr;
  std::wstring config_path;
};

// An open handle that shares nothing is the claim; Wine's server closes it,
// and so removes the file, however the process ends.
bool ClaimPort(uint16_t port) {
  CreateDirectoryW(L"Z:\\tmp\\orlix-test-ports", nullptr);
  std::wstring path = L"Z:\\tmp\\orlix-test-ports\\win-" + std::to_wstring(port);
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h != INVALID_HANDLE_VALUE) return true;
  return GetLastError() != ERROR_SHARING_VIOLATION;
}

V2rayProcess::V2rayProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

namespace {

bool RunHost(std::wstring cmd) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  WaitForSingleObject(pi.hProcess, 5000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

}  // namespace

V2rayProcess::~V2rayProcess() {
  std::wstring pid_path = impl_->config_path + L".pid";
  HANDLE f = CreateFileW(pid_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f != INVALID_HANDLE_VALUE) {
    char buf[32] = {};
    DWORD got = 0;
    ReadFile(f, buf, sizeof buf - 1, &got, nullptr);
    CloseHandle(f);
    std::string pid(buf, got);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r')) pid.pop_back();
    if (!pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos) {
      RunHost(L"Z:\\bin\\kill " + std::wstring(pid.begin(), pid.end()));
    }
  }
  WaitForSingleObject(impl_->process, 5000);
  CloseHandle(impl_->process);
  DeleteFileW(impl_->config_path.c_str());
  DeleteFileW(pid_path.c_str());
}

std::unique_ptr<V2rayProcess> V2rayProcess::Start(const std::string& config, const std::vector<uint16_t>& ports,
                                                  std::string& error) {
  // Wine hands a Windows pipe to a host program as an empty stdin, so the
  // configuration goes through a file that both sides see: Z: is the host's /.
  // Windows process ids repeat across Wine prefixes: the name must not
  // meet that of a test run in another prefix.
  const std::string name = "orlix-v2ray-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(std::random_device{}());
  std::string unix_path = "/tmp/" + name + ".json";
  std::wstring win_path = L"Z:\\tmp\\" + std::wstring(name.begin(), name.end()) + L".json";
  HANDLE f = CreateFileW(win_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    error = "cannot write the v2ray configuration";
    return nullptr;
  }
  DWORD written = 0;
  WriteFile(f, config.data(), static_cast<DWORD>(config.size()), &written, nullptr);
  CloseHandle(f);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  // Wine cannot end a host program through its Windows handle, so the shell
  // records the host pid for a later kill; output goes nowhere so that no
  // pipe of the test runner stays open.
  std::string script = "echo $$ > " + unix_path + ".pid; exec /usr/bin/v2ray -config " + unix_path + " >/dev/null 2>&1";
  std::wstring cmd = L"Z:\\bin\\sh -c \"" + std::wstring(script.begin(), script.end()) + L"\"";
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  if (!ok) {
    error = "cannot start v2ray: error " + std::to_string(GetLastError());
    return nullptr;
  }
  CloseHandle(pi.hThread);
  auto impl = std::make_unique<Impl>();
  impl->process = pi.hProcess;
  impl->config_path = win_path;
  std::unique_ptr<V2rayProcess> p(new V2rayProcess(std::move(impl)));
  if (!WaitForPorts(ports, error)) return nullptr;
  return p;
}

}  // namespace orlix::engine::protocols::testpeer
