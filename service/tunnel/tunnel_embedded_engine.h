#pragma once
// The tunnel manager's engine: the product's own embedded proxy engine.

#include "engine/instance.h"
#include "service/tunnel/tunnel_engine.h"

namespace orlix::tunnel {

class EmbeddedEngine final : public TunnelEngine {
 public:
  explicit EmbeddedEngine(engine::InstanceOptions options = {}) : options_(std::move(options)) {}
  Result<std::unique_ptr<EngineInstance>> Create(std::string_view config) override;

 private:
  engine::InstanceOptions options_;
};

}  // namespace orlix::tunnel
