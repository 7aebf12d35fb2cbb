/*
 * Reads typed values out of one JSON object and parses the small text forms used inside it. The
 * typed getters look keys up through Find, which folds an absent key and a null into one case;
 * optional getters then succeed and leave `out` alone, so a default set by the caller survives. A
 * value of the wrong type or range becomes an error carrying its path. The free functions keep no
 * state, and those that parse report bad text as false or nullopt, leaving the wording to their
 * callers, as Port does with ParsePortRange.
 */
#include "engine/config/fields.h"

#include <charconv>
#include <regex>

#include <utility>
#include <boost/asio/ip/address.hpp>

#include "common/strings.h"
#include "engine/core/address.h"

namespace orlix::engine {

const json::Value* Fields::Find(std::string_view key) const {
  // A value that is no object looks like one with no keys, so optional getters succeed on it; Ok()
  // tells the two apart.
  if (!v_.is_object()) return nullptr;
  auto it = v_.find(key);
  if (it == v_.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<void> Fields::String(std::string_view key, std::string& out) const {
  const json::Value* v = Find(key);
  if (!v) return {};
  if (!v->is_string()) return Fail(Bad(key, "expected a string"));
  out = v->get<std::string>();
  return {};
}

Result<void> Fields::RequireString(std::string_view key, std::string& out) const {
  // Checked first because String succeeds on an absent key, and an old value in `out` would then
  // pass the empty test below.
  if (!Find(key)) return Fail(Bad(key, "missing"));
  CONFIG_TRY(String(key, out));
  if (out.empty()) return Fail(Bad(key, "empty"));
  return {};
}

Result<void> Fields::Bool(std::string_view key, bool& out) const {
  const json::Value* v = Find(key);
  if (!v) return {};
  if (!v->is_boolean()) return Fail(Bad(key, "expected a boolean"));
  out = v->get<bool>();
  return {};
}

Result<void> Fields::Int(std::string_view key, int& out) const {
  const json::Value* v = Find(key);
  if (!v) return {};
  if (!v->is_number_integer()) return Fail(Bad(key, "expected an integer"));
  int64_t i = v->is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(v->get<uint64_t>(), INT32_MAX))
                                      : v->get<int64_t>();
  if (i < INT32_MIN || i > INT32_MAX) return Fail(Bad(key, "out of range"));
  out = static_cast<int>(i);
  return {};
}

Result<void> Fields::Port(std::string_view key, uint16_t& out) const {
  const json::Value* v = Find(key);
  if (!v) return {};
  if (v->is_string()) {
    // Going through the range parser, "443" and "443-443" both give 443, while "80-90" fails
    // because its ends differ.
    auto range = ParsePortRange(v->get_ref<const std::string&>());
    if (!range || range->from != range->to) return Fail(Bad(key, "expected a port number"));
    out = range->from;
    return {};
  }
  if (!v->is_number_integer()) return Fail(Bad(key, "expected a port number"));
  // The clamp keeps the cast within int64_t, and its limit of 1048576 still lies above 65535, so a
  // huge number fails the range check below.
  int64_t p = v->is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(v->get<uint64_t>(), 1u << 20))
                                      : v->get<int64_t>();
  if (p < 0 || p > 65535) return Fail(Bad(key, "port out of range"));
  out = static_cast<uint16_t>(p);
  return {};
}

Result<void> Fields::StringList(std::string_view key, std::vector<std::string>& out) const {
  const json::Value* v = Find(key);
  if (!v) return {};
  if (v->is_string()) {
    out.push_back(v->get<std::string>());
    return {};
  }
  if (!v->is_array()) return Fail(Bad(key, "expected a list"));
  for (size_t i = 0; i < v->size(); ++i) {
    // Items before the bad one stay appended: ["a", 1] adds "a" and then fails with an error
    // naming index [1].
    if (!(*v)[i].is_string()) return Fail(Error(Path(key) + "[" + std::to_string(i) + "]: expected a string"));
    out.push_back((*v)[i].get<std::string>());
  }
  return {};
}

bool IsIpLiteral(std::string_view text) { return ParseIp(text).has_value(); }

bool IsCidr(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return IsIpLiteral(text);
  auto parsed = ParseIp(text.substr(0, slash));
  if (!parsed) return false;
  auto a = *parsed;
  std::string_view bits = text.substr(slash + 1);
  int n = -1;
  auto [p, e] = std::from_chars(bits.data(), bits.data() + bits.size(), n);
  // from_chars stops at the first character that is no digit, so "8x" is caught by `p` falling
  // short of the end. "-1" parses as a number and is left to the lower bound below.
  if (e != std::errc() || p != bits.data() + bits.size() || bits.empty()) return false;
  return n >= 0 && n <= (a.is_v4() ? 32 : 128);
}

bool IsValidRegex(std::string_view pattern) {
  if (pattern.empty() || pattern.size() > 1024) return false;
  try {
    std::regex re{std::string(pattern), std::regex::ECMAScript};
    return true;
  } catch (const std::regex_error&) {
    return false;
  }
}

std::vector<std::string_view> SplitComma(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // With "a,b" `start` goes 0, 2, 4 and the loop ends past the size of 3. The parts are views
  // rather than copies, so the characters behind `text` must outlive them.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view part = TrimSpace(text.substr(start, comma - start));
    if (!part.empty()) parts.push_back(part);
    start = comma + 1;
  }
  return parts;
}

std::optional<PortRange> ParsePortRange(std::string_view text) {
  auto number = [](std::string_view s) -> std::optional<uint16_t> {
    s = TrimSpace(s);
    unsigned v = 0;
    auto [p, e] = std::from_chars(s.data(), s.data() + s.size(), v);
    // 70000 fits an unsigned and needs the explicit bound; a number too big for unsigned shows up
    // in `e`.
    if (s.empty() || e != std::errc() || p != s.data() + s.size() || v > 65535) return std::nullopt;
    return static_cast<uint16_t>(v);
  };
  size_t dash = text.find('-');
  if (dash == std::string_view::npos) {
    auto p = number(text);
    if (!p) return std::nullopt;
    return PortRange{*p, *p};
  }
  // The split is at the first dash, so "1-2-3" fails on the right side "2-3" and "-5" on its empty
  // left side. Equal ends are fine, but "2000-1000" is refused.
  auto from = number(text.substr(0, dash));
  auto to = number(text.substr(dash + 1));
  if (!from || !to || *from > *to) return std::nullopt;
  return PortRange{*from, *to};
}

}  // namespace orlix::engine
