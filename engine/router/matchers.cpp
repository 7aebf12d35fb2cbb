/*
 * Compiles address and domain conditions into searchable sets. IpSet turns each prefix into a
 * first-to-last range, and Finish sorts and joins them, which the bisection in Contains depends
 * on. DomainSet sorts its entries by kind and Matches tries the cheap hash lookups before scanning
 * keywords and expressions.
 */
#include "engine/router/matchers.h"

#include <algorithm>

#include "common/strings.h"

namespace orlix::engine {

void IpSet::Add(const geo::Cidr& c) {
  if (!c.v6) {
    uint32_t ip = (uint32_t{c.ip[0]} << 24) | (uint32_t{c.ip[1]} << 16) | (uint32_t{c.ip[2]} << 8) | c.ip[3];
    uint32_t mask = c.prefix == 0 ? 0 : ~uint32_t{0} << (32 - c.prefix);
    v4_.emplace_back(ip & mask, (ip & mask) | ~mask);
    return;
  }
  U128 ip;
  for (int i = 0; i < 8; ++i) ip.hi = (ip.hi << 8) | c.ip[i];
  for (int i = 8; i < 16; ++i) ip.lo = (ip.lo << 8) | c.ip[i];
  U128 mask;
  int p = c.prefix;
  // The mask is built per half, avoiding shifts by 64: a /48 gives hi its top 48 bits and lo zero,
  // a /72 fills hi and gives lo its top 8.
  mask.hi = p == 0 ? 0 : (p >= 64 ? ~uint64_t{0} : ~uint64_t{0} << (64 - p));
  mask.lo = p <= 64 ? 0 : (p == 128 ? ~uint64_t{0} : ~uint64_t{0} << (128 - p));
  U128 from{ip.hi & mask.hi, ip.lo & mask.lo};
  U128 to{from.hi | ~mask.hi, from.lo | ~mask.lo};
  v6_.emplace_back(from, to);
}

namespace {
template <class T, class Next>
void mergeRanges(std::vector<std::pair<T, T>>& v, Next next) {
  std::sort(v.begin(), v.end());
  std::vector<std::pair<T, T>> out;
  for (const auto& r : v) {
    // Ranges that overlap or merely touch are joined. If the last range ends at the maximum,
    // next() wraps to 0, but the first test has then already succeeded.
    if (!out.empty() && (r.first <= out.back().second || r.first == next(out.back().second))) {
      out.back().second = std::max(out.back().second, r.second);
    } else {
      out.push_back(r);
    }
  }
  v = std::move(out);
}
}  // namespace

void IpSet::Finish() {
  mergeRanges(v4_, [](uint32_t x) { return x + 1; });
  mergeRanges(v6_, [](U128 x) {
    if (++x.lo == 0) ++x.hi;
    return x;
  });
}

bool IpSet::Contains(const boost::asio::ip::address& a) const {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return Contains(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6()));
  if (a.is_v4()) {
    uint32_t ip = a.to_v4().to_uint();
    // Finds the first range starting after ip. Since merged ranges are disjoint, only the one
    // before it can hold ip.
    auto it = std::upper_bound(v4_.begin(), v4_.end(), ip, [](uint32_t x, const auto& r) { return x < r.first; });
    return it != v4_.begin() && ip <= std::prev(it)->second;
  }
  auto b = a.to_v6().to_bytes();
  U128 ip;
  for (int i = 0; i < 8; ++i) ip.hi = (ip.hi << 8) | b[i];
  for (int i = 8; i < 16; ++i) ip.lo = (ip.lo << 8) | b[i];
  auto it = std::upper_bound(v6_.begin(), v6_.end(), ip, [](const U128& x, const auto& r) { return x < r.first; });
  return it != v6_.begin() && ip <= std::prev(it)->second;
}

void DomainSet::AddPattern(std::string_view pattern) {
  auto take = [&](std::string_view prefix) {
    if (!pattern.starts_with(prefix)) return false;
    pattern.remove_prefix(prefix.size());
    return true;
  };
  if (take("domain:")) {
    suffix_.insert(ToLower(pattern));
  } else if (take("full:")) {
    full_.insert(ToLower(pattern));
  } else if (take("keyword:")) {
    keywords_.push_back(ToLower(pattern));
  } else if (take("regexp:")) {
    // The expression keeps its case, as lowering would turn \S into \s.
    regexes_.emplace_back(std::string(pattern), std::regex::ECMAScript | std::regex::optimize);
  } else {
    keywords_.push_back(ToLower(pattern));
  }
}

void DomainSet::Add(const geo::DomainRule& rule) {
  switch (rule.type) {
    // Values are stored as given, without the lowering AddPattern does.
    case geo::DomainType::kPlain: keywords_.push_back(rule.value); break;
    case geo::DomainType::kDomain: suffix_.insert(rule.value); break;
    case geo::DomainType::kFull: full_.insert(rule.value); break;
    case geo::DomainType::kRegex:
      try {
        regexes_.emplace_back(rule.value, std::regex::ECMAScript | std::regex::optimize);
      } catch (const std::regex_error&) {
        // A list entry that is not a valid expression matches nothing.
      }
      break;
  }
}

bool DomainSet::Matches(std::string_view domain) const {
  if (domain.empty()) return false;
  std::string key(domain);
  if (!full_.empty() && full_.count(key)) return true;
  if (!suffix_.empty()) {
    // Tries a.example.com, then example.com, then com. Cutting only at dots keeps notexample.com
    // from matching example.com.
    std::string_view rest = domain;
    while (true) {
      if (suffix_.count(std::string(rest))) return true;
      size_t dot = rest.find('.');
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
  }
  for (const auto& k : keywords_)
    if (domain.find(k) != std::string_view::npos) return true;
  for (const auto& re : regexes_)
    if (std::regex_search(key, re)) return true;
  return false;
}

bool DomainSet::Empty() const { return full_.empty() && suffix_.empty() && keywords_.empty() && regexes_.empty(); }

}  // namespace orlix::engine
