/*
 * Puts the embedded proxy engine behind the manager's EngineInstance interface. Create parses the
 * document, builds an engine instance with the stored options and returns it in a wrapper that
 * passes calls on. Failures of creation and start change their TUN kinds for the manager's on the
 * way out.
 */
#include "service/tunnel/tunnel_embedded_engine.h"

#include "engine/config/config.h"
#include "engine/tun/device.h"

namespace orlix::tunnel {
namespace {

// The TUN device's failures in the manager's terms.
Error Translated(const Error& e) {
  const std::string kind = FindKind(e);
  if (kind == engine::tun::kSessionHeldKind) return Error(e).WithKind(TunnelEngine::kAdapterHeldKind);
  if (kind == engine::tun::kDriverKind) return Error(e).WithKind(TunnelEngine::kDriverKind);
  // Kinds without a counterpart pass through unchanged.
  return e;
}

class EmbeddedInstance final : public EngineInstance {
 public:
  explicit EmbeddedInstance(std::unique_ptr<engine::Instance> instance) : instance_(std::move(instance)) {}
  Result<void> Start() override {
    auto started = instance_->Start();
    if (!started) return Fail(Translated(started.error()));
    return {};
  }
  Result<void> Close() override { return instance_->Close(); }
  std::optional<uint64_t> Counter(std::string_view name) override { return instance_->Counter(name); }

 private:
  std::unique_ptr<engine::Instance> instance_;
};

}  // namespace

Result<std::unique_ptr<EngineInstance>> EmbeddedEngine::Create(std::string_view config) {
  auto parsed = engine::Parse(config);
  // Only a parse failure gets kConfigKind; an error in building from a parsed document goes
  // through Translated instead.
  if (!parsed) return Fail(Error(parsed.error()).WithKind(kConfigKind));
  auto instance = engine::Instance::Create(*parsed, options_);
  if (!instance) return Fail(Translated(instance.error()));
  return std::unique_ptr<EngineInstance>(std::make_unique<EmbeddedInstance>(std::move(*instance)));
}

}  // namespace orlix::tunnel
