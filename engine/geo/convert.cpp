/*
 * Turns two legacy country databases, one IPv4 and one IPv6, into a single encoded file of CIDR
 * lists by country code. BuildIpFile reads both trees, and CountryLists joins the blocks of each
 * country into ranges and splits those into CIDRs with CoverRange. Addresses of both families are
 * held as 128-bit integers, so a flag or bit width travels along to tell them apart.
 */
#include "engine/geo/convert.h"

#include <map>

#include "common/format.h"

namespace orlix::engine::geo {
namespace {

// A width of 128 has its own branch so that the shift count stays below 128.
Uint128 ones(int bits) { return bits >= 128 ? ~Uint128(0) : (Uint128(1) << bits) - 1; }

// Returns `bits` for zero, which lets a range starting at address 0 become a /0.
int trailingZeros(Uint128 v, int bits) {
  int n = 0;
  while (n < bits && ((v >> n) & 1) == 0) ++n;
  return n;
}

Cidr cidrAt(Uint128 first, int prefix, bool v6) {
  Cidr c;
  c.v6 = v6;
  c.prefix = static_cast<uint8_t>(prefix);
  const int bytes = v6 ? 16 : 4;
  for (int i = 0; i < bytes; ++i) c.ip[i] = static_cast<uint8_t>(first >> (8 * (bytes - 1 - i)));
  return c;
}

// Both ends are inclusive.
struct Range {
  Uint128 first, last;
};

// The IPv6 database repeats the whole IPv4 tree under the IPv4-compatible
// (::/96), IPv4-mapped (::ffff:0:0/96) and 6to4 (2002::/16) prefixes. Those
// copies would triple the file for addresses nobody routes by: the router
// matches a mapped address by its IPv4 form, and the other two are retired.
bool restatesIpv4(const CountryBlock& b) {
  struct Prefix {
    Uint128 first;
    int length;
  };
  static const Prefix kCopies[] = {
      {0, 96}, {Uint128(0xffff) << 32, 96}, {Uint128(0x2002) << 112, 16}};
  // Only a block lying wholly inside a copy is dropped; a shorter prefix also covers other
  // addresses and is kept.
  for (const Prefix& p : kCopies)
    if (b.prefix >= p.length && (b.first >> (128 - p.length)) == (p.first >> (128 - p.length))) return true;
  return false;
}

// Each country's address ranges, touching blocks joined.
std::map<std::string, std::vector<Range>> rangesByCode(const CountryTree& tree) {
  const int bits = tree.v6 ? 128 : 32;
  std::map<std::string, std::vector<Range>> out;
  for (const CountryBlock& b : tree.blocks) {
    if (tree.v6 && restatesIpv4(b)) continue;
    Range r{b.first, b.first | ones(bits - b.prefix)};
    auto& ranges = out[std::string(LegacyCountryCode(b.country))];
    if (!ranges.empty() && ranges.back().last + 1 == r.first) {
      ranges.back().last = r.last;
    } else {
      ranges.push_back(r);
    }
  }
  return out;
}

}  // namespace

std::vector<Cidr> CoverRange(Uint128 first, Uint128 last, bool v6) {
  const int bits = v6 ? 128 : 32;
  std::vector<Cidr> out;
  for (;;) {
    int host = trailingZeros(first, bits);
    while (host > 0 && (last - first) < ones(host)) --host;
    out.push_back(cidrAt(first, bits - host, v6));
    Uint128 end = first + ones(host);
    // Tested before stepping on, so a range ending at the highest address does not wrap to 0.
    if (end >= last) return out;
    first = end + 1;
  }
}

Result<std::vector<IpList>> CountryLists(const CountryTree& v4, const CountryTree& v6) {
  if (v4.v6 || !v6.v6) return Fail(Error("the IPv4 and IPv6 databases are swapped"));
  std::map<std::string, IpList> lists;
  for (const CountryTree* tree : {&v4, &v6}) {
    for (const auto& [code, ranges] : rangesByCode(*tree)) {
      IpList& list = lists[code];
      list.code = code;
      for (const Range& r : ranges) {
        auto cidrs = CoverRange(r.first, r.last, tree->v6);
        list.cidrs.insert(list.cidrs.end(), cidrs.begin(), cidrs.end());
      }
    }
  }
  // Replaces a list the databases may have produced under the same code.
  lists["PRIVATE"] = {"PRIVATE", PrivateCidrs()};
  std::vector<IpList> out;
  for (auto& [code, list] : lists) out.push_back(std::move(list));
  return out;
}

Result<std::string> BuildIpFile(std::span<const uint8_t> v4_file, std::span<const uint8_t> v6_file) {
  auto v4 = ReadLegacyCountries(v4_file);
  if (!v4) return Fail(v4.error().Prefixed("IPv4 database: "));
  auto v6 = ReadLegacyCountries(v6_file);
  if (!v6) return Fail(v6.error().Prefixed("IPv6 database: "));
  auto lists = CountryLists(*v4, *v6);
  if (!lists) return Fail(lists.error());
  return EncodeIpLists(*lists);
}

}  // namespace orlix::engine::geo
