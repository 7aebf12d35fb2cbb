#pragma once
// The updater as the pipe server's self-updater, with the build's release
// settings.

#include <memory>

#include "common/clock.h"
#include "service/components/components.h"

namespace orlix::update {

std::unique_ptr<server::Updater> NewUpdater(server::UpdaterSettings settings, Clock& clock);

}  // namespace orlix::update
