#include "service/update/component.h"

#include "service/update/updater.h"

namespace orlix::update {

std::unique_ptr<server::Updater> NewUpdater(server::UpdaterSettings settings, Clock& clock) {
  Environment env;
  env.clock = &clock;
  return Updater::New(std::move(settings.current_version), std::move(settings.data_dir), std::move(settings.idle),
                      std::move(env));
}

}  // namespace orlix::update
