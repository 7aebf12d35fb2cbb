#include "service/ping/ping_system.h"

#include <charconv>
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

std::optional<Options> OptionsFromSetting(std::string_view setting) {
  Options o;
  size_t colon = setting.rfind(':');
  std::string_view host = setting;
  if (colon != std::string_view::npos) {
    std::string_view port = setting.substr(colon + 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) return std::nullopt;
    o.port = static_cast<uint16_t>(value);
    host = setting.substr(0, colon);
  }
  // A name or an IPv4 address: nothing that would change the request line.
  if (host.empty() || host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") !=
                          std::string_view::npos)
    return std::nullopt;
  o.host = std::string(host);
  return o;
}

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
