/*
 * Builds the service's tunnel manager together with the engine and platform parts it runs on, and
 * returns the whole as one object behind server::TunnelManager. The wrapper holds no logic or
 * state of its own beyond ownership: each override forwards to the inner Manager, which does its
 * work through the engine, network, filters and clock given to it here.
 */
#include "service/tunnel/tunnel_system.h"

#include "service/tunnel/manager.h"
#include "service/tunnel/tunnel_embedded_engine.h"
#include "service/tunnel/tunnel_system_parts.h"

namespace orlix::tunnel {
namespace {

// The manager together with what it works on, destroyed in reverse order.
class SystemManager final : public server::TunnelManager {
 public:
  SystemManager(std::string engine_log_path, const std::filesystem::path& state_dir,
                engine::InstanceOptions engine_options, Clock& clock)
      : engine_(std::move(engine_options)),
        parts_(NewPlatformParts(state_dir, clock)),
        manager_({engine_, *parts_->network, *parts_->filters, clock}, std::move(engine_log_path)) {}

  ipc::Status Status() override { return manager_.Status(); }
  ipc::Status Connect(const ipc::ConnectParams& params) override { return manager_.Connect(params); }
  ipc::Status Disconnect() override { return manager_.Disconnect(); }
  std::string PhysicalInterface() override { return manager_.PhysicalInterface(); }
  void Shutdown() override { manager_.Shutdown(); }
  void Resume() override { manager_.Resume(); }
  void SetOnStuck(std::function<void()> on_stuck) override { manager_.SetOnStuck(std::move(on_stuck)); }

 private:
  // Members are constructed in this order whatever the initializer list says. manager_ is built
  // from engine_ and from the pointers inside parts_, so it must stay last; placed above parts_,
  // it would dereference a pointer not yet set.
  EmbeddedEngine engine_;
  std::unique_ptr<PlatformParts> parts_;
  Manager manager_;
};

}  // namespace

std::unique_ptr<server::TunnelManager> NewSystemManager(std::string engine_log_path,
                                                        const std::filesystem::path& state_dir,
                                                        engine::InstanceOptions engine_options, Clock& clock) {
  return std::make_unique<SystemManager>(std::move(engine_log_path), state_dir, std::move(engine_options), clock);
}

}  // namespace orlix::tunnel
