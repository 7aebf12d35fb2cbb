#pragma once
// The device identity sent to the backend, as pure rules over what the
// platform layer reads: the hardware-id digest, the model text with its
// fallback and the system version text.

#include <optional>
#include <string>
#include <string_view>

namespace orlix::system {

// "win-" and the first 12 bytes of SHA-256("orlix-pc:" + machine), in hex.
// The backend knows ids of this shape from every platform.
std::string HwidFor(std::string_view machine);

// The machine text of the id: the platform's machine identifier, or the
// host name when that is missing or empty.
std::string MachineText(const std::optional<std::string>& machine_id, std::string_view host);

// This machine's text for the id, read by the platform layer (Windows: the
// installation's MachineGuid; Linux: /etc/machine-id; the host name where
// that is unreadable).
std::string machineText();

// Manufacturer and product joined by one blank, or `fallback_prefix` and the
// host name when the source did not open, is empty or holds the firmware's
// "To Be Filled" placeholder.
std::string ModelText(bool opened, std::string_view manufacturer, std::string_view product,
                      std::string_view fallback_prefix, std::string_view host);

// "Windows 11 (build 22000)": Windows 11 from major version 10 and build
// 22000 on, Windows 10 below (older systems too). Only the low 16 bits of
// the build count.
std::string WindowsVersionText(unsigned long major, unsigned long build);

// PRETTY_NAME of an os-release file, unquoted; none when absent or empty.
std::optional<std::string> OsReleasePrettyName(std::string_view os_release);
// "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)".
std::string LinuxVersionText(const std::optional<std::string>& pretty_name, std::string_view kernel);

}  // namespace orlix::system
