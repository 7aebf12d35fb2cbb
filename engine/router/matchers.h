#pragma once
// The compiled forms of rule conditions: IP ranges searched by bisection,
// domains by hash lookups of each suffix, so matching cost does not grow with
// the size of geo lists.

#include <array>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <utility>
#include <boost/asio/ip/address.hpp>

#include "engine/geo/geo.h"

namespace orlix::engine {

class IpSet {
 public:
  void Add(const geo::Cidr& cidr);
  // Sorts and merges; call once after the last Add.
  void Finish();
  bool Contains(const boost::asio::ip::address& a) const;
  bool Empty() const { return v4_.empty() && v6_.empty(); }

 private:
  struct U128 {
    uint64_t hi = 0, lo = 0;
    auto operator<=>(const U128&) const = default;
  };
  std::vector<std::pair<uint32_t, uint32_t>> v4_;  // inclusive ranges
  std::vector<std::pair<U128, U128>> v6_;
};

class DomainSet {
 public:
  // Dialect forms: "domain:x", "full:x", "keyword:x", "regexp:x", plain x
  // (a keyword). Regular expressions must have been checked already.
  void AddPattern(std::string_view pattern);
  void Add(const geo::DomainRule& rule);
  bool Matches(std::string_view domain) const;  // `domain` in lower case
  bool Empty() const;

 private:
  std::unordered_set<std::string> full_;
  std::unordered_set<std::string> suffix_;
  std::vector<std::string> keywords_;
  std::vector<std::regex> regexes_;
};

}  // namespace orlix::engine
