#pragma once
// Copies a connection both ways between the client's stream and the
// outbound's, counting the bytes. Ends when both directions have ended, when
// either fails, or when the connection stays idle too long.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "engine/core/stream.h"
#include "engine/runtime/runtime.h"

namespace orlix::engine {

struct RelayCounters {
  std::atomic<uint64_t>* uplink = nullptr;    // client to outbound
  std::atomic<uint64_t>* downlink = nullptr;  // outbound to client
};

struct RelayLimits {
  std::chrono::seconds idle{300};          // both directions open
  std::chrono::seconds uplink_only{2};     // after the outbound side ended
  std::chrono::seconds downlink_only{5};   // after the client side ended
};

// Both streams stay owned by the caller, who closes them afterwards.
awaitable<void> Relay(Worker& worker, Stream& client, Stream& server, RelayCounters counters,
                      RelayLimits limits = {});

}  // namespace orlix::engine
