#pragma once
// The local transport between the app and the service: a named pipe on
// Windows, a Unix socket on Linux. Both carry a plain byte stream.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace orlix::ipc {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Errors of a passed deadline carry this kind.
inline constexpr const char* kTimeoutKind = "timeout";

class PipeConn {
 public:
  virtual ~PipeConn() = default;
  // Reads some bytes; 0 means the peer closed the stream.
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  // Writes all of `data`.
  virtual Result<void> Write(std::string_view data) = 0;
  // Bounds the reads and writes that follow; nullopt removes the bound.
  virtual void SetDeadline(Deadline deadline) = 0;
  // Makes pending and later reads and writes fail. Safe from any thread.
  virtual void Interrupt() = 0;
};

class PipeListener {
 public:
  virtual ~PipeListener() = default;
  virtual Result<std::unique_ptr<PipeConn>> Accept() = 0;
  // Makes a pending and every later Accept fail. Safe from any thread.
  virtual void Close() = 0;
};

struct ListenOptions {
  // Linux: the group that may use the socket besides its owner; empty keeps
  // the creating process's group. Windows ignores it (the access list rules).
  std::string group;
};

Result<std::unique_ptr<PipeListener>> ListenPipe(std::string_view name, const ListenOptions& options);
Result<std::unique_ptr<PipeConn>> DialPipe(std::string_view name, std::chrono::milliseconds timeout);

// Linux: where the socket of a pipe name lives ("orlix-net.sock" in the
// folder named by ORLIX_PIPE_DIR, else the service's runtime folder
// /run/orlix-net). The whole mapping is here.
std::filesystem::path SocketPath(std::string_view pipe_name);

}  // namespace orlix::ipc
