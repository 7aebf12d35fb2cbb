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
  // Error kinds of the failures the manager tells apart (see FindKind).
  // Reading the document failed; building the instance from it is not this.
  static constexpr const char* kConfigKind = "config";
  // Create: the TUN adapter's packet session is still held inside this
  // process, which only a restart of the process lets go.
  static constexpr const char* kAdapterHeldKind = "adapter.held";
  // Start: the TUN driver failed (its library, the adapter or the session).
  static constexpr const char* kDriverKind = "adapter.driver";

  virtual ~TunnelEngine() = default;
  virtual Result<std::unique_ptr<EngineInstance>> Create(std::string_view config) = 0;
};

}  // namespace orlix::tunnel
