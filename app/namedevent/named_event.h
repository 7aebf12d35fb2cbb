#pragma once
// Named signals between processes of one user: auto-reset events without
// data. Windows: kernel events ("Local\..." names, the session's namespace).
// Linux: datagram sockets in the user's private runtime folder
// ($XDG_RUNTIME_DIR, mode 0600), named by the part after "Local\"; the
// abstract socket namespace, which any local user can reach, is never used.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace orlix::namedevent {

// Errors of Create for a name another process already has carry this kind.
inline constexpr const char* kExists = "exists";

enum class IfExists {
  kFail,
  // Windows: share the other process's event. Linux cannot share a socket,
  // so this fails there as kFail does.
  kUse,
};

// Events this process created and waits on.
class Events {
 public:
  virtual ~Events() = default;
  // The index of an event that was set. Signals that came while nobody
  // waited are kept, several of one event as one. Fails once closed.
  virtual Result<size_t> Wait() = 0;
  // Makes a pending and every later Wait fail. Safe from any thread.
  virtual void Close() = 0;
};

// Creates every event of `names`, not set; on any failure none is kept.
Result<std::unique_ptr<Events>> Create(const std::vector<std::string>& names, IfExists if_exists);

// Sets the event; false when no process has it.
Result<bool> Signal(std::string_view name);

}  // namespace orlix::namedevent
