/*
 * Wait blocks for good, on a promise that nobody fulfils.
 */
#include <future>

#include "service/svc/stop.h"

namespace orlix::svc {

StopSignals::StopSignals() = default;

void StopSignals::Wait() { std::promise<void>().get_future().wait(); }

}  // namespace orlix::svc
