#pragma once
// Per-outbound byte counters, created once when the configuration asks for
// them and then only added to (relaxed atomics: one add per relayed chunk).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orlix::engine {

class Counters {
 public:
  // The counter `name`, created on first use; only during set-up.
  std::atomic<uint64_t>* Make(const std::string& name);
  std::optional<uint64_t> Value(std::string_view name) const;

  static std::string UplinkName(std::string_view tag) { return "outbound>>>" + std::string(tag) + ">>>traffic>>>uplink"; }
  static std::string DownlinkName(std::string_view tag) {
    return "outbound>>>" + std::string(tag) + ">>>traffic>>>downlink";
  }

 private:
  std::map<std::string, std::unique_ptr<std::atomic<uint64_t>>, std::less<>> counters_;
};

}  // namespace orlix::engine
