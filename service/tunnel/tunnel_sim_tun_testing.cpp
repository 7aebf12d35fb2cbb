/*
 * Runs documents with a TUN inbound without a TUN device. Create takes the tun inbounds out, adds
 * a simulated adapter to the network model and builds the inner engine from what is left. Failures
 * set beforehand are used up once, and the wrapper keeps a count of instances not yet closed.
 */
#include "service/tunnel/tunnel_sim_tun_testing.h"

#include "common/json.h"
#include "service/tunnel/adapter.h"

namespace orlix::tunnel {

class SimTunEngine::Instance final : public EngineInstance {
 public:
  Instance(std::unique_ptr<EngineInstance> inner, std::optional<Error> start_error, std::atomic<int>& live)
      : inner_(std::move(inner)), start_error_(std::move(start_error)), live_(live) {
    ++live_;
  }
  ~Instance() override { Close(); }
  Result<void> Start() override {
    if (start_error_) return Fail(*start_error_);
    return inner_->Start();
  }
  Result<void> Close() override {
    // The destructor closes again, so the flag keeps the count from dropping twice; an inner
    // failure reaches the first caller only.
    if (closed_) return {};
    closed_ = true;
    --live_;
    return inner_->Close();
  }
  std::optional<uint64_t> Counter(std::string_view name) override { return inner_->Counter(name); }

 private:
  std::unique_ptr<EngineInstance> inner_;
  std::optional<Error> start_error_;
  std::atomic<int>& live_;
  bool closed_ = false;
};

Result<std::unique_ptr<EngineInstance>> SimTunEngine::Create(std::string_view config) {
  auto doc = json::Parse(config);
  bool tun = false;
  // A document that does not parse goes to the inner engine as it came.
  std::string rest(config);
  if (doc && doc->is_object() && doc->contains("inbounds") && (*doc)["inbounds"].is_array()) {
    json::Value kept = json::Value::array();
    for (const auto& in : (*doc)["inbounds"]) {
      if (in.is_object() && in.value("protocol", "") == "tun")
        tun = true;
      else
        kept.push_back(in);
    }
    (*doc)["inbounds"] = std::move(kept);
    rest = json::Dump(*doc);
  }
  if (tun) {
    // Reading the flag clears it, so the next Create gets past this point.
    if (std::exchange(adapter_held, false)) return Fail(Error("Wintun session: error").WithKind(kAdapterHeldKind));
    if (!adapter_created_ && adapter_appears) {
      SimNetwork::InterfaceSetup setup;
      setup.id = kSimTun;
      setup.alias = kAdapterName;
      setup.adapter_name = kAdapterName;
      setup.metric_v4 = setup.metric_v6 = 5;
      net_.AddInterface(setup);
      adapter_created_ = true;
    }
  }
  auto inner = engine_.Create(rest);
  if (!inner) return Fail(inner.error());
  // Taken after the inner engine was built, so a failed Create, or one without a tun inbound,
  // leaves the error for a later instance.
  auto start_error_now = tun ? std::exchange(start_error, std::nullopt) : std::nullopt;
  return std::unique_ptr<EngineInstance>(std::make_unique<Instance>(std::move(*inner), start_error_now, live_));
}

}  // namespace orlix::tunnel
