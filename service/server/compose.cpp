// The one place that names concrete components. A component that replaces
// its stand-in changes its own line here and nothing else.

#include "service/server/compose.h"

#include "service/server/standins.h"
#include "service/tgws/component.h"
#include "service/update/component.h"
#include "service/zapret/component.h"

namespace orlix::server {

Composition Compose(const std::filesystem::path& engine_log, Clock& clock) {
  (void)engine_log;  // the stand-in tunnel runs no engine
  Composition c;
  c.tunnel = std::make_unique<StandInTunnel>(clock);
  c.probe = std::make_unique<StandInLatencyProbe>();
  c.factories = StandInFactories();
  c.factories.discord = [&clock](const std::filesystem::path& dir) { return zapret::NewDiscordRunner(dir, clock); };
  c.factories.telegram = tgws::NewTelegramProxy;
  c.factories.updater = [&clock](UpdaterSettings s) { return update::NewUpdater(std::move(s), clock); };
  return c;
}

// The stand-in tunnel never creates an adapter, so there is none to remove.
Result<void> RemoveTunAdapter() { return {}; }

}  // namespace orlix::server
