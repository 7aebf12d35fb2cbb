#pragma once
// The records that travel over the service pipe, one JSON object per line.
// Key names, their order and which keys are left out when empty are part of
// the protocol that the app and older services rely on.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace orlix::ipc {

inline constexpr int kProtocolVersion = 1;
inline constexpr const char* kPipeName = R"(\\.\pipe\orlix-net)";

// A params or result value that is absent is a null Value.
struct Request {
  int64_t id = 0;
  std::string method;
  json::Value params;  // omitted when null
};

struct Response {
  int64_t id = 0;
  json::Value result;  // omitted when null
  std::string error;   // omitted when empty; when set, result is absent
};

struct Status {
  std::string state;  // "off", "connecting", "on", "error"
  int64_t since = 0;  // Unix milliseconds of the last state change
  std::string server;
  std::string mode;  // "tun" or "proxy"
  uint64_t rx = 0;
  uint64_t tx = 0;
  uint64_t rx_rate = 0;
  uint64_t tx_rate = 0;
  std::string proxy_http;   // omitted when empty
  std::string proxy_socks;  // omitted when empty
  std::string error;        // omitted when empty
  bool operator==(const Status&) const = default;
};

struct Split {
  std::string mode;  // "off", "bypass", "only"
  std::vector<std::string> apps;
  bool operator==(const Split&) const = default;
};

struct ConnectParams {
  std::vector<json::Value> outbounds;  // raw engine outbound objects
  std::string server;
  std::string mode;  // "proxy"; anything else means the full tunnel
  bool kill_switch = false;
  bool ru_direct = false;
  bool ad_block = false;
  Split split;
  bool operator==(const ConnectParams&) const = default;
};

// Each switch is three-valued: absent leaves that helper as it is.
struct BypassParams {
  std::optional<bool> discord;
  std::optional<bool> tg;
  bool operator==(const BypassParams&) const = default;
};

struct BypassStatus {
  std::string discord;        // "on", "off", "error"
  std::string discord_error;  // omitted when empty
  std::string tg;             // "on", "off", "error"
  std::string tg_error;       // omitted when empty
  std::string tg_link;        // omitted when empty
  bool operator==(const BypassStatus&) const = default;
};

struct Hello {
  int version = 0;
  std::string service_version;
  bool operator==(const Hello&) const = default;
};

struct PingParams {
  std::map<std::string, std::vector<json::Value>> servers;
  bool operator==(const PingParams&) const = default;
};

// The result of "ping": server id to milliseconds, -1 for a failed probe.
using PingResult = std::map<std::string, int64_t>;

struct UpdateAuto {
  bool on = false;
  bool operator==(const UpdateAuto&) const = default;
};

struct UpdateState {
  std::string current;
  std::string latest;  // omitted when empty
  std::string notes;   // omitted when empty
  int64_t size = 0;    // omitted when zero
  bool available = false;
  std::string phase;  // "idle", "checking", "downloading", "ready", "installing", "error"
  int progress = 0;
  std::string error;      // omitted when empty
  bool auto_ = false;     // JSON "auto"
  int64_t checked_at = 0;  // omitted when zero
  bool operator==(const UpdateState&) const = default;
};

json::Value ToJson(const Request& r);
Result<void> FromJson(const json::Value& v, Request& r);
json::Value ToJson(const Response& r);
Result<void> FromJson(const json::Value& v, Response& r);
json::Value ToJson(const Status& s);
Result<void> FromJson(const json::Value& v, Status& s);
json::Value ToJson(const Split& s);
Result<void> FromJson(const json::Value& v, Split& s);
json::Value ToJson(const ConnectParams& p);
Result<void> FromJson(const json::Value& v, ConnectParams& p);
json::Value ToJson(const BypassParams& p);
Result<void> FromJson(const json::Value& v, BypassParams& p);
json::Value ToJson(const BypassStatus& s);
Result<void> FromJson(const json::Value& v, BypassStatus& s);
json::Value ToJson(const Hello& h);
Result<void> FromJson(const json::Value& v, Hello& h);
json::Value ToJson(const PingParams& p);
Result<void> FromJson(const json::Value& v, PingParams& p);
json::Value ToJson(const UpdateAuto& u);
Result<void> FromJson(const json::Value& v, UpdateAuto& u);
json::Value ToJson(const UpdateState& s);
Result<void> FromJson(const json::Value& v, UpdateState& s);

}  // namespace orlix::ipc
