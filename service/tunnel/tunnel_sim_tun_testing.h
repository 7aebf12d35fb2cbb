#pragma once
// The engine's TUN device on the simulated network, for manager tests: an
// instance whose configuration has a "tun" inbound makes the adapter appear
// in the model, as Wintun creates it on first use and keeps it for the life
// of the process; the rest of the configuration runs in the real engine.
// The device's own failures can be injected.

#include <atomic>
#include <optional>
#include <string>

#include "service/tunnel/netif_sim.h"
#include "service/tunnel/tunnel_engine.h"

namespace orlix::tunnel {

inline constexpr InterfaceId kSimTun{0x77000};

class SimTunEngine final : public TunnelEngine {
 public:
  SimTunEngine(TunnelEngine& engine, SimNetwork& net) : engine_(engine), net_(net) {}

  // The next Create with a TUN inbound fails as the adapter's packet
  // session still held (TunnelEngine::kAdapterHeldKind).
  bool adapter_held = false;
  // The next Start of an instance with a TUN inbound fails with this error.
  std::optional<Error> start_error;
  // When false the adapter never shows up.
  bool adapter_appears = true;

  Result<std::unique_ptr<EngineInstance>> Create(std::string_view config) override;
  // Instances created and not yet closed.
  int Live() const { return live_; }

 private:
  class Instance;
  TunnelEngine& engine_;
  SimNetwork& net_;
  bool adapter_created_ = false;
  std::atomic<int> live_{0};
};

}  // namespace orlix::tunnel
