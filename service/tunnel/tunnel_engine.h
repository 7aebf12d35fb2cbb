#pragma once
// What the tunnel manager needs of the proxy engine: an instance built from a
// configuration document, started, counted and closed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "common/error.h"

namespace orlix::tunnel {

class EngineInstance {
 public:
  virtual ~EngineInstance() = default;
  virtual Result<void> Start() = 0;
  // Releases every listener and the packet session; safe twice.
  virtual Result<void> Close() = 0;
  // A statistics counter ("outbound>>>proxy>>>traffic>>>uplink"), if kept.
  virtual std::optional<uint64_t> Counter(std::string_view name) = 0;
};

class TunnelEngine {
 public:
  // Errors of reading the document carry this kind; errors of building the
  // instance from it (the TUN device among them) do not.
  static constexpr const char* kConfigKind = "config";

  virtual ~TunnelEngine() = default;
  virtual Result<std::unique_ptr<EngineInstance>> Create(std::string_view config) = 0;
};

}  // namespace orlix::tunnel
