#pragma once
// Test support on Linux: the two ends of a tunnel across the namespaces, a
// real v2ray VLESS server in one and the service program in another, and
// the small file helpers the tests around them share.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "testing/netns/netns.h"

namespace orlix::netns {

inline constexpr const char* kVlessId = "b831381d-6324-4d53-ad4f-8cda48b30811";
inline constexpr uint16_t kVlessPort = 20443;

// A new folder under the system's temporary folder, unique to this call.
std::filesystem::path MakeTempDir();
// The file's text, or "" when it cannot be read.
std::string ReadText(const std::filesystem::path& p);

// Starts v2ray in `ns` with a VLESS inbound on every address at kVlessPort,
// the other sections of its configuration from `config` (log, dns,
// outbounds); waits until it accepts connections at `host`. Its
// configuration and output go to `dir` (v2ray.json, v2ray.out).
Result<std::unique_ptr<Process>> StartVlessServer(const std::string& ns, const std::string& host,
                                                  const std::filesystem::path& dir, json::Value config);

// The outbound definition the app would hand the service for that server.
json::Value VlessOutbound(const std::string& address);

// Starts the service program built beside this test ("debug") in `ns`, its
// data folder `dir`, answering on pipe `pipe` in `pipe_dir` (the folder this
// process's ORLIX_PIPE_DIR names); waits until it answers "hello". Its
// output goes to dir/service.out.
Result<std::unique_ptr<Process>> StartService(const std::string& ns, const std::filesystem::path& dir,
                                              const std::filesystem::path& pipe_dir, const std::string& pipe);

// What curl, run in `ns` with `extra` arguments, got back from `url` (from a
// PeerServer: the peer address it saw); "" when curl failed.
std::string Curl(const Namespaces& namespaces, const std::string& ns, const std::vector<std::string>& extra,
                 const std::string& url);

}  // namespace orlix::netns
