/*
 * Turns raw machine facts into the identity texts, without reading the system itself except
 * through machineText in hwid. The platform files collect the values and pass them in, so the
 * fallbacks and formats here are the same everywhere.
 */
#include "app/system/identity.h"

#include "app/system/system.h"

#include "common/crypto/encoding.h"
#include "common/crypto/hash.h"
#include "common/format.h"
#include "common/strings.h"

namespace orlix::system {

std::string HwidFor(std::string_view machine) {
  auto digest = crypto::Sha256("orlix-pc:" + std::string(machine));
  // 12 of the 32 digest bytes give 24 hex digits, so an id is always 28 characters long.
  return "win-" + crypto::HexEncode(crypto::ByteView(digest.data(), 12));
}

std::string hwid() { return HwidFor(machineText()); }

std::string MachineText(const std::optional<std::string>& machine_id, std::string_view host) {
  if (machine_id && !TrimSpace(*machine_id).empty()) return std::string(TrimSpace(*machine_id));
  return std::string(host);
}

std::string ModelText(bool opened, std::string_view manufacturer, std::string_view product,
                      std::string_view fallback_prefix, std::string_view host) {
  std::string joined = std::string(TrimSpace(manufacturer)) + " " + std::string(TrimSpace(product));
  // Trimmed again because an empty part leaves the joining blank behind: no maker and product "X1"
  // give " X1", and two empty parts give a lone blank that must count as empty.
  std::string model(TrimSpace(joined));
  if (opened && !model.empty() && ToLower(model).find("to be filled") == std::string::npos) return model;
  return std::string(fallback_prefix) + std::string(host);
}

std::string WindowsVersionText(unsigned long major, unsigned long build) {
  // The high bits can hold flags: 0xF00055F0 becomes 0x55F0, which is 22000.
  unsigned long b = build & 0xFFFF;
  const char* name = major >= 10 && b >= 22000 ? "Windows 11" : "Windows 10";
  return Sprintf("%s (build %d)", name, b);
}

namespace {

// One os-release value: the shell-like quoting the format allows.
std::string Unquote(std::string_view v) {
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return std::string(v.substr(1, v.size() - 2));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    v = v.substr(1, v.size() - 2);
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
      // A backslash is dropped only before a quote, backslash, dollar or backtick; before any
      // other character, as in \n, both are kept.
      if (v[i] == '\\' && i + 1 < v.size() && std::string_view("\"\\$`").find(v[i + 1]) != std::string_view::npos) ++i;
      out += v[i];
    }
    return out;
  }
  return std::string(v);
}

}  // namespace

std::optional<std::string> OsReleasePrettyName(std::string_view os_release) {
  std::optional<std::string> found;
  while (!os_release.empty()) {
    size_t nl = os_release.find('\n');
    std::string_view line = TrimSpace(os_release.substr(0, nl));
    os_release = nl == std::string_view::npos ? std::string_view() : os_release.substr(nl + 1);
    // A later assignment overwrites an earlier one, as in a shell, so an empty last one yields no
    // name at all.
    if (line.starts_with("PRETTY_NAME=")) found = Unquote(TrimSpace(line.substr(12)));
  }
  if (found && TrimSpace(*found).empty()) return std::nullopt;
  return found;
}

std::string LinuxVersionText(const std::optional<std::string>& pretty_name, std::string_view kernel) {
  std::string name = pretty_name ? *pretty_name : "Linux";
  if (kernel.empty()) return name;
  return Sprintf("%s (kernel %s)", name, kernel);
}

}  // namespace orlix::system
