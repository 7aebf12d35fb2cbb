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

// The records one TLS 1.3 traffic key protects. Not in the configuration:
// tests lower them.
struct TlsKeyLimits {
  // Then a key update, ours or one we ask of the server: well before the
  // about 2^24.5 full records AES-GCM is safe for under one key.
  uint64_t update_after = uint64_t{1} << 23;
  // The server's records under one key beyond which the connection stops:
  // before a sequence number could wrap, should the server not update.
  uint64_t refuse_after = UINT64_MAX;
};

struct TlsSettings {
  std::string server_name;  // SNI and the name checked; the server address when empty
  std::vector<std::string> alpn;
  bool allow_insecure = false;
  // Extra authorities trusted besides the system's ("certificates" with
  // "usage" "verify"), PEM text.
  std::vector<std::string> verify_pems;
  TlsKeyLimits key_limits;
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
