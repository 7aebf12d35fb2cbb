// Named-pipe transport. Every handle is overlapped so that a deadline or an
// Interrupt from another thread can cancel a blocked read, write or accept.

#include <windows.h>
#include <sddl.h>

#include <atomic>
#include <optional>
#include <mutex>

#include "common/format.h"
#include "common/win/error.h"
#include "common/win/handle.h"
#include "common/win/wide.h"
#include "service/ipc/pipe.h"

namespace orlix::ipc {

namespace {

constexpr DWORD kBufferSize = 65536;
// Full access for LocalSystem and Administrators, read and write for
// interactively logged-on users, nothing for anyone else.
constexpr const wchar_t* kPipeSecurity = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;IU)";

DWORD WaitMillis(const Deadline& deadline) {
  if (!deadline) return INFINITE;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<DWORD>(std::min<int64_t>(left.count(), INFINITE - 1));
}

// One overlapped operation at a time on `h`, bounded by a deadline and
// cancelled by Interrupt.
class Overlapped {
 public:
  Overlapped() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  bool ok() const { return static_cast<bool>(event_); }

  // Runs `start`, which issues the I/O with the OVERLAPPED and returns the
  // byte count when it completed at once, or nullopt with the thread's last
  // error telling pending from failed; then waits for a pending one.
  template <class Start>
  Result<DWORD> Run(HANDLE h, const Deadline& deadline, std::string_view what, Start start) {
    OVERLAPPED ov{};
    ov.hEvent = event_.get();
    ResetEvent(event_.get());
    {
      std::lock_guard lock(mu_);
      if (interrupted_) return Fail(Sprintf("%s: connection closed", what));
      std::optional<DWORD> done = start(&ov);
      if (done) return *done;
      if (GetLastError() != ERROR_IO_PENDING) return Fail(win::LastError(what));
      pending_ = h;
    }
    DWORD waited = WaitForSingleObject(event_.get(), WaitMillis(deadline));
    bool timed_out = waited == WAIT_TIMEOUT;
    if (timed_out) CancelIoEx(h, &ov);
    DWORD n = 0;
    BOOL done = GetOverlappedResult(h, &ov, &n, TRUE);
    DWORD err = done ? 0 : GetLastError();
    {
      std::lock_guard lock(mu_);
      pending_ = nullptr;
    }
    if (done) return n;
    if (timed_out) return Fail(Error(Sprintf("%s: deadline exceeded", what)).WithKind(kTimeoutKind));
    return Fail(win::CodeError(what, err));
  }

  void Interrupt() {
    std::lock_guard lock(mu_);
    interrupted_ = true;
    if (pending_ != nullptr) CancelIoEx(pending_, nullptr);
  }

 private:
  win::Handle event_;
  std::mutex mu_;
  HANDLE pending_ = nullptr;
  bool interrupted_ = false;
};

class PipeHandleConn final : public PipeConn {
 public:
  explicit PipeHandleConn(win::FileHandle h) : h_(std::move(h)) {}

  Result<size_t> Read(char* buf, size_t n) override {
    DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1 << 30));
    auto got = read_.Run(h_.get(), deadline_, "read", [&](OVERLAPPED* ov) -> std::optional<DWORD> {
      DWORD n = 0;
      if (ReadFile(h_.get(), buf, want, &n, ov)) return n;
      return std::nullopt;
    });
    if (!got) {
      auto code = got.error().SysCode();
      if (code && (*code == ERROR_BROKEN_PIPE || *code == ERROR_PIPE_NOT_CONNECTED)) return size_t{0};
      return Fail(got.error());
    }
    return static_cast<size_t>(*got);
  }

  Result<void> Write(std::string_view data) override {
    while (!data.empty()) {
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1 << 30));
      auto put = write_.Run(h_.get(), deadline_, "write", [&](OVERLAPPED* ov) -> std::optional<DWORD> {
        DWORD n = 0;
        if (WriteFile(h_.get(), data.data(), chunk, &n, ov)) return n;
        return std::nullopt;
      });
      if (!put) return Fail(put.error());
      data.remove_prefix(*put);
    }
    return {};
  }

  void SetDeadline(Deadline deadline) override { deadline_ = deadline; }

  void Interrupt() override {
    read_.Interrupt();
    write_.Interrupt();
  }

 private:
  win::FileHandle h_;
  Deadline deadline_;
  Overlapped read_, write_;
};

class NamedPipeListener final : public PipeListener {
 public:
  NamedPipeListener(std::wstring name, PSECURITY_DESCRIPTOR sd, win::FileHandle first)
      : name_(std::move(name)), sd_(sd), next_(std::move(first)) {}
  ~NamedPipeListener() override {
    Close();
    LocalFree(sd_);
  }

  static Result<win::FileHandle> NewInstance(const std::wstring& name, PSECURITY_DESCRIPTOR sd, bool first) {
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    HANDLE h = CreateNamedPipeW(name.c_str(), open_mode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT |
                                PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, 0, &sa);
    if (h == INVALID_HANDLE_VALUE) return Fail(win::LastError("create pipe " + win::Narrow(name)));
    return win::FileHandle(h);
  }

  Result<std::unique_ptr<PipeConn>> Accept() override {
    {
      std::lock_guard lock(mu_);
      if (closed_) return Fail("accept: listener closed");
      accepting_ = true;
    }
    auto r = acceptLoop();
    std::lock_guard lock(mu_);
    accepting_ = false;
    // No instance may stay open for clients once the listener is closed.
    if (closed_) next_.reset();
    return r;
  }

  void Close() override {
    std::lock_guard lock(mu_);
    if (closed_.exchange(true)) return;
    accept_.Interrupt();
    if (!accepting_) next_.reset();
  }

 private:
  Result<std::unique_ptr<PipeConn>> acceptLoop() {
    for (;;) {
      if (closed_) return Fail("accept: listener closed");
      if (!next_) {
        auto h = NewInstance(name_, sd_, false);
        if (!h) return Fail(h.error());
        next_ = std::move(*h);
      }
      HANDLE h = next_.get();
      // A client that arrived before the wait counts as connected at once.
      auto r = accept_.Run(h, std::nullopt, "accept", [&](OVERLAPPED* ov) -> std::optional<DWORD> {
        if (ConnectNamedPipe(h, ov) || GetLastError() == ERROR_PIPE_CONNECTED) return 0;
        return std::nullopt;
      });
      if (!r) {
        if (closed_) return Fail("accept: listener closed");
        // A client that connected and left at once; serve the next one.
        if (auto code = r.error().SysCode(); code && *code == ERROR_NO_DATA) {
          next_.reset();
          continue;
        }
        return Fail(r.error());
      }
      // Keep one instance listening at all times so that clients find the
      // pipe busy rather than absent while this one is being served.
      auto conn = std::make_unique<PipeHandleConn>(std::move(next_));
      if (auto fresh = NewInstance(name_, sd_, false)) next_ = std::move(*fresh);
      return conn;
    }
  }

  std::mutex mu_;  // guards accepting_ and, while no Accept runs, next_
  bool accepting_ = false;
  std::wstring name_;
  PSECURITY_DESCRIPTOR sd_;
  win::FileHandle next_;
  Overlapped accept_;
  std::atomic<bool> closed_{false};
};

}  // namespace

Result<std::unique_ptr<PipeListener>> ListenPipe(std::string_view name, const ListenOptions&) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSecurity, SDDL_REVISION_1, &sd, nullptr))
    return Fail(win::LastError("pipe security descriptor"));
  std::wstring wname = win::Wide(name);
  // The first instance is created here so that a pipe of that name made by
  // someone else is an error rather than a hijacked front door.
  auto first = NamedPipeListener::NewInstance(wname, sd, true);
  if (!first) {
    LocalFree(sd);
    return Fail(first.error());
  }
  return std::make_unique<NamedPipeListener>(std::move(wname), sd, std::move(*first));
}

Result<std::unique_ptr<PipeConn>> DialPipe(std::string_view name, std::chrono::milliseconds timeout) {
  std::wstring wname = win::Wide(name);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Identification level only: the service may learn who calls, never act as the caller.
    HANDLE h = CreateFileW(wname.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h != INVALID_HANDLE_VALUE) return std::make_unique<PipeHandleConn>(win::FileHandle(h));
    DWORD err = GetLastError();
    if (err != ERROR_PIPE_BUSY) return Fail(win::CodeError("open pipe", err));
    DWORD left = WaitMillis(deadline);
    if (left == 0) return Fail(Error("open pipe: timed out").WithKind(kTimeoutKind));
    WaitNamedPipeW(wname.c_str(), left);
  }
}

}  // namespace orlix::ipc
