#pragma once
// The server protocols the engine speaks as a client: vless, vmess, trojan,
// shadowsocks, and socks and http towards upstream proxies.

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "engine/core/dialer.h"
#include "engine/core/outbound.h"
#include "engine/protocols/server_config.h"

namespace orlix::net {
class SystemRoots;
}

namespace orlix::engine::protocols {

bool IsServerProtocol(std::string_view protocol);

// Validates an outbound object whose "protocol" is a server protocol; `where`
// is its location ("outbounds[2]") and starts every error's path.
Result<std::shared_ptr<const ServerConfig>> ParseServer(const json::Value& outbound, std::string_view where);

// The outbound for a parsed configuration. `dialer` carries "sockopt";
// `roots` are the system's trusted roots for TLS (none: read anew).
Result<std::unique_ptr<Outbound>> CreateServer(const ServerConfig& config, std::string tag, const Dialer& dialer,
                                               const net::SystemRoots* roots = nullptr);

}  // namespace orlix::engine::protocols
