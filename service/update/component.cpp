/*
 * Creates the updater for the pipe server: prepares its environment, lets the ReleaseServer
 * setting replace the release addresses, and moves the caller's settings into it.
 */
#include "service/update/component.h"

#include "common/log.h"
#include "service/update/sys.h"
#include "service/update/updater.h"

namespace orlix::update {

std::unique_ptr<server::Updater> NewUpdater(server::UpdaterSettings settings, Clock& clock) {
  Environment env;
  // Stored as a pointer, so the clock must outlive the updater.
  env.clock = &clock;
  if (std::string server = releaseServerSetting(); !server.empty()) {
    Settings moved = WithReleaseServer(env.settings, server);
    // WithReleaseServer returns no error; an unchanged github_api is the sign that it turned the
    // address down.
    if (moved.github_api == env.settings.github_api)
      log::Printf("update: ignoring ReleaseServer %q: not an https address", server);
    else
      log::Printf("update: releases from %s (ReleaseServer setting)", server);
    env.settings = std::move(moved);
  }
  return Updater::New(std::move(settings.current_version), std::move(settings.data_dir), std::move(settings.idle),
                      std::move(env));
}

}  // namespace orlix::update
