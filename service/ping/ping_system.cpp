/*
 * Bundles the embedded engine with a prober that uses it, so that the caller owns both as one
 * LatencyProbe. Calls to Many pass straight through to the prober.
 */
#include "service/ping/ping_system.h"

#include "service/ping/embedded_engine.h"

namespace orlix::ping {
namespace {

class SystemProber final : public server::LatencyProbe {
 public:
  SystemProber(Clock& clock, engine::InstanceOptions engine_options, Options options)
      : engine_(std::move(engine_options)), prober_(engine_, clock, std::move(options)) {}
  ipc::PingResult Many(const std::map<std::string, std::vector<json::Value>>& servers,
                       const std::string& interface_name) override {
    return prober_.Many(servers, interface_name);
  }

 private:
  // Declared before the prober, which keeps a reference to it: the engine is built first and
  // destroyed last.
  EmbeddedEngine engine_;
  Prober prober_;
};

}  // namespace

std::unique_ptr<server::LatencyProbe> NewSystemProber(Clock& clock, engine::InstanceOptions engine_options,
                                                      Options options) {
  return std::make_unique<SystemProber>(clock, std::move(engine_options), std::move(options));
}

}  // namespace orlix::ping
