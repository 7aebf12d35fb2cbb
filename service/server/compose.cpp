// The one place that names concrete components. A component that replaces
// its stand-in changes its own line here and nothing else.

#include "service/server/compose.h"

#include "common/fs.h"
#include "service/ping/ping_system.h"
#include "service/report/collector.h"
#include "service/server/standins.h"
#include "service/tgws/component.h"
#include "service/tunnel/adapter.h"
#include "service/tunnel/tunnel_system.h"
#include "service/update/component.h"
#include "service/zapret/component.h"

namespace orlix::server {

Composition Compose(const std::filesystem::path& data_dir, const std::filesystem::path& engine_log, Clock& clock) {
  Composition c;
  c.tunnel = tunnel::NewSystemManager(fs::ToUtf8(engine_log), data_dir, clock);
  c.probe = ping::NewSystemProber(clock);
  c.factories = StandInFactories();
  // Runs later, in Server::Init, when this function has returned. The captured reference is to the
  // caller's clock, not to a local, so it is still valid then.
  c.factories.log_collector = [&clock](const std::filesystem::path& dir, TunnelManager& tun) {
    return std::make_unique<report::Collector>(dir, tun, clock);
  };
  c.factories.discord = [&clock](const std::filesystem::path& dir) { return zapret::NewDiscordRunner(dir, clock); };
  c.factories.telegram = tgws::NewTelegramProxy;
  c.factories.updater = [&clock](UpdaterSettings s) { return update::NewUpdater(std::move(s), clock); };
  return c;
}

// Reports success whatever RemoveAdapter did; the caller does not learn whether there was an
// adapter.
Result<void> RemoveTunAdapter() {
  tunnel::RemoveAdapter();
  return {};
}

}  // namespace orlix::server
