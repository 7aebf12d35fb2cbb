#pragma once
// Probes through the product's own embedded proxy engine.

#include "engine/instance.h"
#include "service/ping/engine.h"

namespace orlix::ping {

class EmbeddedEngine final : public Engine {
 public:
  explicit EmbeddedEngine(engine::InstanceOptions options = {}) : options_(std::move(options)) {}
  Result<std::unique_ptr<Instance>> Start(std::string_view config) override;

 private:
  engine::InstanceOptions options_;
};

}  // namespace orlix::ping
