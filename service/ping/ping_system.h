#pragma once
// The latency probe of the service program: probes through the embedded
// engine.

#include <memory>

#include "common/clock.h"
#include "engine/instance.h"
#include "service/ping/ping.h"
#include "service/components/components.h"

namespace orlix::ping {

// `clock` outlives the returned probe.
std::unique_ptr<server::LatencyProbe> NewSystemProber(Clock& clock, engine::InstanceOptions engine_options,
                                                      Options options);

}  // namespace orlix::ping
