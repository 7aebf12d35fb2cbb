#pragma once
// The latency probe of the service program: probes through the embedded
// engine, towards the check endpoint named by the ORLIX_PROBE_HOST setting
// ("host" or "host:port"; the public default otherwise).

#include <memory>

#include "common/clock.h"
#include "service/ping/ping.h"
#include "service/server/components.h"

namespace orlix::ping {

inline constexpr const char* kProbeHostVariable = "ORLIX_PROBE_HOST";

// `clock` outlives the returned probe.
std::unique_ptr<server::LatencyProbe> NewSystemProber(Clock& clock);

}  // namespace orlix::ping
