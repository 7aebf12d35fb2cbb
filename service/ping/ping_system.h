#pragma once
// The latency probe of the service program: probes through the embedded
// engine, towards the check endpoint named by the ORLIX_PROBE_HOST setting
// ("host" or "host:port"; the public default otherwise).

#include <memory>
#include <optional>
#include <string_view>

#include "common/clock.h"
#include "service/ping/ping.h"
#include "service/server/components.h"

namespace orlix::ping {

inline constexpr const char* kProbeHostVariable = "ORLIX_PROBE_HOST";

// The options with the endpoint of `setting`; nothing for a malformed one.
std::optional<Options> OptionsFromSetting(std::string_view setting);

// `clock` outlives the returned probe.
std::unique_ptr<server::LatencyProbe> NewSystemProber(Clock& clock);

}  // namespace orlix::ping
