#pragma once
// Probes through the product's own embedded proxy engine.

#include "service/ping/engine.h"

namespace orlix::ping {

class EmbeddedEngine final : public Engine {
 public:
  Result<std::unique_ptr<Instance>> Start(std::string_view config) override;
};

}  // namespace orlix::ping
