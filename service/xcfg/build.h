#pragma once
// The proxy engine's configuration document for one connect: the server
// outbounds as the app sent them (tagged, bound to the physical interface,
// XUDP switched on) plus fixed outbounds, inbounds for the mode, DNS, log,
// routing rules for the connect options, stats and policy.

#include <map>
#include <string>
#include <vector>

#include "common/error.h"
#include "service/ipc/records.h"

namespace orlix::xcfg {

// Facts found at connect time (by the tunnel manager and server pinning).
struct BuildOptions {
  // The physical network interface the engine's own traffic leaves through;
  // empty in proxy mode.
  std::string Interface;
  // IPv4 addresses of the servers in the outbounds.
  std::vector<std::string> ServerIPs;
  // Server host name to the IPv4 address it was pinned to.
  std::map<std::string, std::string> Hosts;
  // Full path of the engine's error log; empty for none.
  std::string LogPath;
};

// The adapter name the engine's TUN inbound opens or creates.
inline constexpr const char* kTunName = "ORLIX";

// The document as indented JSON (two spaces, keys sorted). Fails with "no
// server outbounds" or "outbound %d: ..." for an outbound that is not an object.
Result<std::string> Build(const BuildOptions& options, const ipc::ConnectParams& params);

// The split-tunnel program list as the engine matches it: base names, lower
// case, ".exe" appended where missing, blanks and repeats dropped.
std::vector<std::string> processNames(const std::vector<std::string>& apps);

}  // namespace orlix::xcfg
