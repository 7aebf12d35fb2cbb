#pragma once
// "streamSettings" of a server outbound: how the protocol's bytes reach the
// server (plain TCP or WebSocket, optionally inside TLS).

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace orlix::engine::transport {

struct WebSocketSettings {
  std::string path = "/";
  std::string host;                            // "Host" header; the server address when empty
  std::map<std::string, std::string> headers;  // other request headers, "Host" excluded
};

struct TlsSettings {
  std::string server_name;  // SNI and the name checked; the server address when empty
  std::vector<std::string> alpn;
  bool allow_insecure = false;
  // Extra authorities trusted besides the system's ("certificates" with
  // "usage" "verify"), PEM text.
  std::vector<std::string> verify_pems;
};

struct StreamSettings {
  enum class Network { kTcp, kWebSocket } network = Network::kTcp;
  enum class Security { kNone, kTls } security = Security::kNone;
  WebSocketSettings ws;
  TlsSettings tls;
};

// `where` names the object ("outbounds[0].streamSettings"); a missing or null
// value gives the defaults. Unknown keys are ignored, wrong types rejected.
Result<StreamSettings> ParseStreamSettings(const json::Value& v, std::string_view where);

}  // namespace orlix::engine::transport
