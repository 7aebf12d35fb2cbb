#pragma once
// The demo VPN server behind the development backend's server list: one
// v2ray process with a VLESS and a VMess inbound, and the servers of the
// handshake, whose outbound definitions point at those inbounds. The demo
// server carries traffic only to the destinations it is given (this
// machine's loopback by default) and drops the rest, so a demo never sends
// anything out to the internet.

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"

namespace orlix::devbackend {

struct DemoNetwork {
  std::string host = "127.0.0.1";  // where the demo server listens
  uint16_t vlessPort = 0, vmessPort = 0;
  std::string vlessId, vmessId;  // the client ids the inbounds accept
  // Address ranges and names ("localhost") the demo server carries to.
  std::vector<std::string> reachable = {"127.0.0.0/8", "::1/128", "localhost"};
};

// The handshake's servers: flags, AI and games tabs, and a white-list server
// for mobile networks.
json::Value DemoServers(const DemoNetwork& n);

// v2ray's configuration of the demo server.
json::Value DemoServerConfig(const DemoNetwork& n);

}  // namespace orlix::devbackend
