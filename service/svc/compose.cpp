// The one place that names concrete components. A component that replaces
// another changes its own line here and nothing else.

#include "service/svc/compose.h"

#include "common/fs.h"
#include "service/ping/ping_system.h"
#include "service/report/collector.h"
#include "service/tgws/component.h"
#include "service/tunnel/adapter.h"
#include "service/tunnel/tunnel_system.h"
#include "service/update/component.h"
#include "service/zapret/component.h"

namespace orlix::svc {

// The tunnel and the probe are made at once and share the same engine options. The other
// components are only described by factories, to be made when those are called.
Composition Compose(const CompositionSettings& settings, Clock& clock) {
  Composition c;
  c.tunnel = tunnel::NewSystemManager(fs::ToUtf8(settings.engine_log), settings.data_dir, settings.engine, clock);
  c.probe = ping::NewSystemProber(clock, settings.engine, settings.probe);
  // The clock is captured by reference, so no factory may run after it is gone. The folder and
  // tunnel arrive with the call.
  c.factories.log_collector = [&clock](const std::filesystem::path& dir, server::TunnelManager& tun) {
    return std::make_unique<report::Collector>(dir, tun, clock);
  };
  c.factories.discord = [&clock](const std::filesystem::path& dir) { return zapret::NewDiscordRunner(dir, clock); };
  c.factories.telegram = tgws::NewTelegramProxy;
  c.factories.updater = [&clock](server::UpdaterSettings s) { return update::NewUpdater(std::move(s), clock); };
  return c;
}

Result<void> RemoveTunAdapter() {
  // Nothing is reported back from the removal, so the result is a success each time.
  tunnel::RemoveAdapter();
  return {};
}

}  // namespace orlix::svc
