#pragma once
// What both platforms' system-proxy code shares: the bypass list, the
// "is it ours" rule, and the text forms GNOME's settings tool reads and
// writes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlix::system {

// Destinations that never go through the proxy, in Windows' notation.
inline constexpr std::string_view kProxyOverride = "localhost;127.*;10.*;172.16.*;192.168.*;<local>";

// The same destinations in GNOME's notation (host names and address ranges;
// "<local>", plain host names, has no counterpart there).
std::vector<std::string> GnomeIgnoreHosts();

// Ours only when the proxy is on and names exactly our address: a
// per-protocol list that merely contains it is somebody else's.
inline bool ProxyIsOurs(bool enabled, std::string_view server, std::string_view address) {
  return enabled && server == address;
}

struct HostPort {
  std::string host;
  uint16_t port = 0;
};
// "host:port" split at its last colon; none without a host or a port 1-65535.
std::optional<HostPort> SplitHostPort(std::string_view address);

// GVariant text of a string and of a list of strings, as gsettings parses it.
std::string GVariantString(std::string_view s);
std::string GVariantStringList(const std::vector<std::string>& list);
// A string value as gsettings prints it ('manual'); none for other text.
std::optional<std::string> ParseGVariantString(std::string_view text);

}  // namespace orlix::system
