/*
 * Runs v2ray as a child process for tests. Start feeds the configuration through a pipe, then
 * waits for the ports; the destructor ends the process.
 */
#include <windows.h>

#include "engine/protocols/v2ray_peer.h"

namespace orlix::engine::protocols::testpeer {

// Under Wine a Windows process can start the host's own v2ray binary
// directly through its Z: drive.
struct V2rayProcess::Impl {
  HANDLE process = nullptr;
};

V2rayProcess::V2rayProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

V2rayProcess::~V2rayProcess() {
  TerminateProcess(impl_->process, 0);
  // Termination is asynchronous, so the wait, at most 5 s, lets the process go before its handle
  // is closed.
  WaitForSingleObject(impl_->process, 5000);
  CloseHandle(impl_->process);
}

std::unique_ptr<V2rayProcess> V2rayProcess::Start(const std::string& config, const std::vector<uint16_t>& ports,
                                                  std::string& error) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &sa, 0)) {
    error = "CreatePipe failed";
    return nullptr;
  }
  // Both ends were created inheritable. A child holding its own write end would never see its
  // input end.
  SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = read_end;
  si.hStdOutput = GetStdHandle(STD_ERROR_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  // CreateProcessW may modify the command line, so it must be a writable array.
  wchar_t cmd[] = L"Z:\\usr\\bin\\v2ray -config stdin:";
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(nullptr, cmd, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(read_end);
  if (!ok) {
    CloseHandle(write_end);
    error = "cannot start v2ray: error " + std::to_string(GetLastError());
    return nullptr;
  }
  CloseHandle(pi.hThread);
  DWORD written = 0;
  WriteFile(write_end, config.data(), static_cast<DWORD>(config.size()), &written, nullptr);
  // Closing the last write end tells v2ray that the configuration is complete.
  CloseHandle(write_end);
  auto impl = std::make_unique<Impl>();
  impl->process = pi.hProcess;
  // From here the object owns the process, so the early return below also stops it.
  std::unique_ptr<V2rayProcess> p(new V2rayProcess(std::move(impl)));
  for (uint16_t port : ports) {
    if (!WaitForPort(port)) {
      error = "v2ray did not open port " + std::to_string(port);
      return nullptr;
    }
  }
  return p;
}

}  // namespace orlix::engine::protocols::testpeer
