#include "service/svc/build.h"

#include <cstdlib>

#include "common/fs.h"
#include "common/log.h"
#include "common/net/tls_trust.h"
#include "engine/tun/device.h"
#include "service/svc/compose.h"
#include "service/svc/paths.h"

namespace orlix::svc {
namespace {

// The latency probe's check endpoint: the public default, or the one named by
// ORLIX_PROBE_HOST ("host" or "host:port"), which tests point at a local server.
ping::Options ProbeOptions() {
  constexpr const char* kVariable = "ORLIX_PROBE_HOST";
  const char* setting = std::getenv(kVariable);
  if (setting == nullptr || *setting == '\0') return {};
  if (auto parsed = ping::OptionsFromSetting(setting)) return *parsed;
  log::Printf("ping: ignoring malformed %s %q", kVariable, std::string_view(setting));
  return {};
}

}  // namespace

Result<std::unique_ptr<server::Server>> BuildServer(const std::filesystem::path& data_dir, Clock& clock) {
  auto exe = fs::ProgramPath();
  if (!exe) return Fail(exe.error());
  std::filesystem::path app_dir = exe->parent_path();
  CompositionSettings settings{.data_dir = data_dir,
                               .engine_log = PrepareEngineLog(data_dir),
                               // The geo databases lie beside the program.
                               .engine = {.asset_dir = fs::ToUtf8(app_dir),
                                          .tun_driver = std::make_shared<engine::tun::Driver>(),
                                          .tls_roots = std::make_shared<const net::SystemRoots>()},
                               .probe = ProbeOptions()};
  Composition c = Compose(settings, clock);
  auto s = std::make_unique<server::Server>(kServiceVersion, data_dir, app_dir, std::move(c.tunnel),
                                            std::move(c.probe), std::move(c.factories), clock);
  if (auto r = s->Init(); !r) return Fail(r.error());
  return s;
}

}  // namespace orlix::svc
