#include "service/ping/ping_system.h"

#include <cstdlib>

#include "common/log.h"
#include "service/ping/embedded_engine.h"

namespace orlix::ping {
namespace {

class SystemProber final : public server::LatencyProbe {
 public:
  SystemProber(Clock& clock, Options options) : prober_(engine_, clock, std::move(options)) {}
  ipc::PingResult Many(const std::map<std::string, std::vector<json::Value>>& servers,
                       const std::string& interface_name) override {
    return prober_.Many(servers, interface_name);
  }

 private:
  EmbeddedEngine engine_;
  Prober prober_;
};

}  // namespace

std::unique_ptr<server::LatencyProbe> NewSystemProber(Clock& clock) {
  Options options;
  if (const char* setting = std::getenv(kProbeHostVariable); setting != nullptr && *setting != '\0') {
    if (auto parsed = OptionsFromSetting(setting))
      options = *parsed;
    else
      log::Printf("ping: ignoring malformed %s %q", kProbeHostVariable, std::string_view(setting));
  }
  return std::make_unique<SystemProber>(clock, std::move(options));
}

}  // namespace orlix::ping
