#pragma once
// Latency probes of servers: each server gets a short-lived engine instance
// with its outbounds and no inbounds, one TCP connection through it to a
// connectivity-check endpoint, and up to three timed HEAD exchanges on that
// connection. The warm exchanges are what the result reports when available.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "service/ipc/records.h"
#include "service/ping/engine.h"
#include "service/components/components.h"

namespace orlix::ping {

struct Options {
  // The connectivity-check endpoint; it must answer HEAD `path` with keep-alive.
  std::string host = "connectivitycheck.gstatic.com";
  uint16_t port = 80;
  std::string path = "/generate_204";
  std::chrono::milliseconds dial_timeout{8000};
  std::chrono::milliseconds exchange_timeout{8000};  // all exchanges on the connection together
  int slots = 4;                                     // probes at a time
};

// The options with the endpoint of a "host" or "host:port" setting; nothing
// for a malformed one.
std::optional<Options> OptionsFromSetting(std::string_view setting);

class Prober final : public server::LatencyProbe {
 public:
  // `engine` and `clock` outlive the prober.
  Prober(Engine& engine, Clock& clock, Options options = {});

  // Every id of `servers` is in the result: milliseconds (at least 1), or -1.
  ipc::PingResult Many(const std::map<std::string, std::vector<json::Value>>& servers,
                       const std::string& interface_name) override;
  // The latency of one server, or -1 on any failure.
  int64_t One(const std::vector<json::Value>& outbounds, const std::string& interface_name);

 private:
  Engine& engine_;
  Clock& clock_;
  Options options_;
};

// The engine configuration of one probe: the outbounds with the first tagged
// "proxy", each bound to `interface_name` when it is not empty; no inbounds,
// no routing, no DNS. An outbound that is not an object is an error.
Result<json::Value> ProbeConfig(const std::vector<json::Value>& outbounds, const std::string& interface_name);

}  // namespace orlix::ping
