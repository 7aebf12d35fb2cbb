#pragma once
// The tunnel manager's engine: the product's own embedded proxy engine.

#include "service/tunnel/tunnel_engine.h"

namespace orlix::tunnel {

class EmbeddedEngine final : public TunnelEngine {
 public:
  Result<std::unique_ptr<EngineInstance>> Create(std::string_view config) override;
};

}  // namespace orlix::tunnel
