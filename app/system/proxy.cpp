/*
 * Splits proxy addresses and converts strings to and from the quoted text that gsettings uses. The
 * functions share no state; GVariantStringList builds on GVariantString, and ParseGVariantString
 * undoes its quoting.
 */
#include "app/system/proxy.h"

#include <charconv>

#include "common/strings.h"

namespace orlix::system {

std::vector<std::string> GnomeIgnoreHosts() {
  return {"localhost", "127.0.0.0/8", "10.0.0.0/8", "172.16.0.0/16", "192.168.0.0/16", "::1"};
}

std::optional<HostPort> SplitHostPort(std::string_view address) {
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view digits = address.substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // Parsing must reach the last character, so "host:80x" fails; 65536 still fits the unsigned and
  // is caught by the range check.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535)
    return std::nullopt;
  return HostPort{std::string(address.substr(0, colon)), static_cast<uint16_t>(port)};
}

std::string GVariantString(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // it's becomes 'it\'s'; an unescaped quote would end the string early.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string GVariantStringList(const std::vector<std::string>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + GVariantString(list[i]);
  return out + "]";
}

std::optional<std::string> ParseGVariantString(std::string_view text) {
  text = TrimSpace(text);
  if (text.size() < 2) return std::nullopt;
  char q = text.front();
  if ((q != '\'' && q != '"') || text.back() != q) return std::nullopt;
  text = text.substr(1, text.size() - 2);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Drops the backslash and keeps what follows as it is; a lone one at the very end stays.
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

}  // namespace orlix::system
