/*
 * Turns a D-Bus address string into the unix sockets it names. ParseAddress cuts the string at
 * semicolons into entries and a unix entry at commas into key=value pairs, then passes the value
 * of a path or abstract key through PercentDecode, which relies on HexDigit. One bad value fails
 * the whole address, while other transports and keys are skipped.
 */
#include "app/shell/dbus_address.h"

#include <algorithm>
#include <optional>

#include "common/format.h"

namespace orlix::shell::dbus {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must lie inside the string: in "/a%2" the % is at 2 and the size is 4, so 2 + 2
    // >= 4 and the escape is cut.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

Result<std::vector<UnixAddress>> ParseAddress(std::string_view address) {
  std::vector<UnixAddress> out;
  while (!address.empty()) {
    std::string_view entry = address.substr(0, address.find(';'));
    // The last entry has no semicolon after it, so its size plus one would step past the end
    // without the min.
    address.remove_prefix(std::min(address.size(), entry.size() + 1));
    size_t colon = entry.find(':');
    if (colon == std::string_view::npos || entry.substr(0, colon) != "unix") continue;
    std::string_view keys = entry.substr(colon + 1);
    std::optional<UnixAddress> found;
    while (!keys.empty()) {
      std::string_view pair = keys.substr(0, keys.find(','));
      keys.remove_prefix(std::min(keys.size(), pair.size() + 1));
      size_t eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      std::string_view key = pair.substr(0, eq);
      if (key != "path" && key != "abstract") continue;
      auto value = PercentDecode(pair.substr(eq + 1));
      if (!value) return Fail("a bus address has a broken %-escape");
      // Checked after decoding, so that a zero byte written as %00 is caught too.
      if (value->empty() || value->find('\0') != std::string::npos)
        return Fail("a bus address names an empty or broken socket");
      found = UnixAddress{std::move(*value), key == "abstract"};
    }
    if (found) out.push_back(std::move(*found));
  }
  if (out.empty()) return Fail("the bus address names no unix socket");
  return out;
}

}  // namespace orlix::shell::dbus
