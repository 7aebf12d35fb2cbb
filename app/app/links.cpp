#include "app/app/links.h"

#include <algorithm>

#include "common/net/url.h"

namespace orlix::app {
namespace {

// A path segment's own text: "+" is a plus there, not a blank.
std::optional<std::string> PathUnescape(std::string_view s) {
  // QueryUnescape reads a bare "+" as a blank, so "a+b" goes in as "a%2Bb" and comes back as
  // "a+b".
  std::string plusKept;
  for (char c : s) {
    if (c == '+') plusKept += "%2B";
    else plusKept.push_back(c);
  }
  auto r = net::QueryUnescape(plusKept);
  if (!r) return std::nullopt;
  return *r;
}

// The first value of `key` in a query; pairs that do not unescape are skipped.
std::string FirstValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    size_t eq = pair.find('=');
    auto k = net::QueryUnescape(pair.substr(0, eq));
    // A pair without "=" has an empty value, which tgLink treats like a missing start.
    auto v = net::QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (k && v && *k == key) return *v;
  }
  return "";
}

}  // namespace

std::optional<std::string> tgLink(std::string_view url, const std::vector<std::string>& linkHosts) {
  auto u = net::ParseUrl(url);
  if (!u || u->scheme != "https") return std::nullopt;
  if (std::find(linkHosts.begin(), linkHosts.end(), u->host) == linkHosts.end()) return std::nullopt;
  auto path = PathUnescape(u->path);
  if (!path) return std::nullopt;
  std::string_view name = *path;
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  // Slashes are looked for after unescaping, so a path "/a%2Fb" becomes "a/b" and is refused.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::string link = "tg://resolve?domain=" + net::QueryEscape(name);
  if (std::string start = FirstValue(u->query, "start"); !start.empty()) link += "&start=" + net::QueryEscape(start);
  return link;
}

std::optional<std::string> openTarget(std::string_view url, const std::function<bool()>& telegramInstalled,
                                      const std::vector<std::string>& linkHosts) {
  if (auto link = tgLink(url, linkHosts); link && telegramInstalled()) return link;
  if (url.starts_with("https://") || url.starts_with("tg://")) return std::string(url);
  return std::nullopt;
}

std::optional<std::string> browserTarget(std::string_view url) {
  if (url.starts_with("https://")) return std::string(url);
  return std::nullopt;
}

}  // namespace orlix::app
