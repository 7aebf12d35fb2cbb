#include "app/system/apps.h"

#include <algorithm>

#include "common/strings.h"

namespace orlix::system {

json::Value ToJson(const AppEntry& e) { return json::ObjectWriter().Set("name", e.name).Set("path", e.path).Take(); }

Result<void> FromJson(const json::Value& v, AppEntry& e) {
  return json::ObjectReader(v).Get("name", e.name).Get("path", e.path).Finish();
}

namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<std::string> IconExecutable(std::string_view icon) {
  if (size_t comma = icon.find(','); comma != std::string_view::npos && comma > 0) icon = icon.substr(0, comma);
  icon = TrimSpace(icon);
  while (!icon.empty() && icon.front() == '"') icon.remove_prefix(1);
  while (!icon.empty() && icon.back() == '"') icon.remove_suffix(1);
  // ".exe" is ASCII, so an ASCII-only fold finds it at the same byte offset
  // as a full lower-casing would, without shifting multi-byte letters.
  std::string folded(icon);
  std::transform(folded.begin(), folded.end(), folded.begin(), AsciiLower);
  size_t at = folded.rfind(".exe");
  if (at == std::string::npos || at == 0) return std::nullopt;
  return std::string(icon.substr(0, at + 4));
}

void AppCollector::Offer(std::string_view name, std::string_view path) {
  size_t slash = path.find_last_of("\\/");
  std::string key = ToLower(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (taken_.contains(key)) return;
  for (std::string_view word : {"unins", "setup", "update"}) {
    if (key.find(word) != std::string::npos) return;
  }
  if (!exists_(std::string(path))) return;
  taken_.insert(key);
  list_.push_back({std::string(name), std::string(path)});
}

std::vector<AppEntry> AppCollector::Take() && {
  std::vector<std::pair<std::string, AppEntry>> keyed;
  keyed.reserve(list_.size());
  for (auto& e : list_) keyed.emplace_back(ToLower(e.name), std::move(e));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<AppEntry> out;
  out.reserve(keyed.size());
  for (auto& [k, e] : keyed) out.push_back(std::move(e));
  return out;
}

}  // namespace orlix::system
