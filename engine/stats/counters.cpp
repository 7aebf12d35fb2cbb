/*
 * Keeps each named count in its own heap atomic, so pointers from Make stay valid as the map
 * grows.
 */
#include "engine/stats/counters.h"

namespace orlix::engine {

std::atomic<uint64_t>* Counters::Make(const std::string& name) {
  auto& slot = counters_[name];
  if (!slot) slot = std::make_unique<std::atomic<uint64_t>>(0);
  return slot.get();
}

std::optional<uint64_t> Counters::Value(std::string_view name) const {
  // Unlike operator[], find adds no entry for an unknown name.
  auto it = counters_.find(name);
  if (it == counters_.end()) return std::nullopt;
  return it->second->load(std::memory_order_relaxed);
}

}  // namespace orlix::engine
