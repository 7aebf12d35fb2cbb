/*
 * Turns text lists of domain rules into one site file. BuildSiteFile parses the lists in turn and
 * encodes them only when every one was accepted; the first bad line ends the build. ParseSiteList
 * lower-cases a name before nameProblem sees it, because that check takes capitals for bad
 * characters, and looks for repeats last, so that a name in other capitals counts as the same.
 */
#include "engine/geo/sitelist.h"

#include <map>

#include "common/format.h"
#include "common/strings.h"

namespace orlix::engine::geo {
namespace {

constexpr size_t kMaxName = 253;
constexpr size_t kMaxLabel = 63;

// Why `name` (lower case) is not a host name, or "" when it is one.
std::string nameProblem(std::string_view name) {
  if (name.empty()) return "no name";
  if (name.size() > kMaxName) return "name longer than 253 characters";
  size_t start = 0;
  // The bound includes the size itself so that a final dot is caught: after "vk.com." start is 7,
  // the length, and the label there is empty.
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    std::string_view label = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty()) return "empty label";
    if (label.size() > kMaxLabel) return "label longer than 63 characters";
    for (char ch : label) {
      // The cast is needed where char is signed and such bytes would be negative.
      if (static_cast<unsigned char>(ch) >= 0x80) return "not ASCII (write the name in its xn-- form)";
      if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-'))
        return Sprintf("character %q", std::string(1, ch));
    }
    if (label.front() == '-' || label.back() == '-') return "label starts or ends with \"-\"";
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return "";
}

}  // namespace

Result<std::vector<DomainRule>> ParseSiteList(std::string_view text) {
  std::vector<DomainRule> rules;
  std::map<std::pair<DomainType, std::string>, int> seen;  // rule -> its line
  int number = 0;
  while (!text.empty()) {
    ++number;
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // The last line may lack a newline; npos + 1 would be 0, nothing would be removed and the loop
    // would not end.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    line = TrimSpace(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    DomainRule rule;
    size_t colon = line.find(':');
    // Without a colon the kind is empty and the line is refused below, so colon + 1 is in range
    // further down.
    std::string_view kind = colon == std::string_view::npos ? "" : line.substr(0, colon);
    if (kind == "domain") {
      rule.type = DomainType::kDomain;
    } else if (kind == "full") {
      rule.type = DomainType::kFull;
    } else {
      return Fail(Sprintf("line %d: %q is neither \"domain:NAME\" nor \"full:NAME\"", number, std::string(line)));
    }
    rule.value = ToLower(TrimSpace(line.substr(colon + 1)));
    if (std::string problem = nameProblem(rule.value); !problem.empty())
      return Fail(Sprintf("line %d: %q: %s", number, std::string(line), problem));
    // emplace leaves an existing entry alone, so the error names the first line. The type is part
    // of the key: "domain:vk.com" and "full:vk.com" may both stand in one list.
    auto [at, added] = seen.emplace(std::pair{rule.type, rule.value}, number);
    if (!added) return Fail(Sprintf("line %d: repeats line %d", number, at->second));
    rules.push_back(std::move(rule));
  }
  return rules;
}

Result<std::string> BuildSiteFile(const std::vector<std::pair<std::string, std::string>>& lists) {
  std::vector<std::pair<std::string, std::vector<DomainRule>>> entries;
  for (const auto& [code, text] : lists) {
    auto rules = ParseSiteList(text);
    if (!rules) return Fail(rules.error().Prefixed(code + ": "));
    std::string upper;
    for (char ch : code) upper.push_back(ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch);
    entries.emplace_back(std::move(upper), std::move(*rules));
  }
  return EncodeSiteFile(entries);
}

}  // namespace orlix::engine::geo
