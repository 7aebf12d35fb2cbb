#pragma once
// The service's orderly stop, one path for every way a stop is asked for:
// the service control manager's stop and shutdown controls on Windows, the
// termination and interrupt signals on Linux.

#include <chrono>

#include "service/server/server.h"

namespace orlix::svc {

// How long a stop may take: the wait hint given to the service control
// manager, and what a service manager on Linux should allow.
inline constexpr std::chrono::seconds kStopTime{10};

// Closes the server (listener, bypass helpers, tunnel torn down in reverse
// order of set-up) and logs "stopped".
void StopServer(server::Server& server);

// Stop requests that arrive as signals (SIGTERM, SIGINT), from the moment it
// is constructed; one per process. On Windows, where the service control
// manager asks for stops, it does nothing.
class StopSignals {
 public:
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Returns when the first stop signal arrives (never on Windows); from
  // then on a second one ends the process at once, as a stop that hangs
  // must not keep the user waiting.
  void Wait();
};

}  // namespace orlix::svc
