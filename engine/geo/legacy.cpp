/*
 * Turns a legacy country database, a binary tree over address bits, into a sorted list of blocks
 * with their country numbers. The edition found near the end of the file settles the address
 * family, and with it how deep the tree may go. The walk then starts at node 0 and uses its own
 * stack instead of recursion; each record is either another node's number or a leaf. A malformed
 * tree gives an error, not the blocks collected so far.
 */
#include "engine/geo/legacy.h"

#include <algorithm>
#include <array>

#include "common/format.h"

namespace orlix::engine::geo {
namespace {

// Record values from here up are leaves: the country number is the rest.
// Three-byte records end at the table's last number.
constexpr uint32_t kCountryBegin = 16776960;
constexpr size_t kRecordBytes = 3;
constexpr size_t kNodeBytes = 2 * kRecordBytes;
// How far from the end the edition marker may start.
constexpr size_t kEditionSearch = 20;
constexpr int kCountryEdition = 1;
constexpr int kCountryEditionV6 = 12;

// The country numbers of the format, in its order.
constexpr std::array<const char*, 256> kCodes = {
    "--", "AP", "EU", "AD", "AE", "AF", "AG", "AI", "AL", "AM", "CW", "AO", "AQ", "AR", "AS", "AT", "AU", "AW", "AZ",
    "BA", "BB", "BD", "BE", "BF", "BG", "BH", "BI", "BJ", "BM", "BN", "BO", "BR", "BS", "BT", "BV", "BW", "BY", "BZ",
    "CA", "CC", "CD", "CF", "CG", "CH", "CI", "CK", "CL", "CM", "CN", "CO", "CR", "CU", "CV", "CX", "CY", "CZ", "DE",
    "DJ", "DK", "DM", "DO", "DZ", "EC", "EE", "EG", "EH", "ER", "ES", "ET", "FI", "FJ", "FK", "FM", "FO", "FR", "SX",
    "GA", "GB", "GD", "GE", "GF", "GH", "GI", "GL", "GM", "GN", "GP", "GQ", "GR", "GS", "GT", "GU", "GW", "GY", "HK",
    "HM", "HN", "HR", "HT", "HU", "ID", "IE", "IL", "IN", "IO", "IQ", "IR", "IS", "IT", "JM", "JO", "JP", "KE", "KG",
    "KH", "KI", "KM", "KN", "KP", "KR", "KW", "KY", "KZ", "LA", "LB", "LC", "LI", "LK", "LR", "LS", "LT", "LU", "LV",
    "LY", "MA", "MC", "MD", "MG", "MH", "MK", "ML", "MM", "MN", "MO", "MP", "MQ", "MR", "MS", "MT", "MU", "MV", "MW",
    "MX", "MY", "MZ", "NA", "NC", "NE", "NF", "NG", "NI", "NL", "NO", "NP", "NR", "NU", "NZ", "OM", "PA", "PE", "PF",
    "PG", "PH", "PK", "PL", "PM", "PN", "PR", "PS", "PT", "PW", "PY", "QA", "RE", "RO", "RU", "RW", "SA", "SB", "SC",
    "SD", "SE", "SG", "SH", "SI", "SJ", "SK", "SL", "SM", "SN", "SO", "SR", "ST", "SV", "SY", "SZ", "TC", "TD", "TF",
    "TG", "TH", "TJ", "TK", "TM", "TN", "TO", "TL", "TR", "TT", "TV", "TW", "TZ", "UA", "UG", "UM", "US", "UY", "UZ",
    "VA", "VC", "VE", "VG", "VI", "VN", "VU", "WF", "WS", "YE", "YT", "RS", "ZA", "ZM", "ME", "ZW", "A1", "A2", "O1",
    "AX", "GG", "IM", "JE", "BL", "MF", "BQ", "SS", "O1"};
// 16776960 + 256 = 16777216 = 2^24, so a leaf's country number fits a uint8_t and is a valid index
// into kCodes.
static_assert(kCountryBegin + kCodes.size() == 1u << (8 * kRecordBytes), "every leaf value names a country");

// Lowest byte first: 0x01 0x02 0x00 is 513. The caller must make sure that three bytes exist at
// `at`.
uint32_t record(std::span<const uint8_t> file, size_t at) {
  return uint32_t{file[at]} | (uint32_t{file[at + 1]} << 8) | (uint32_t{file[at + 2]} << 16);
}

// The edition from the marker near the end (three 0xff bytes, then the
// edition); a file without one is an IPv4 country database.
int edition(std::span<const uint8_t> file) {
  // Searches from the end towards the front, so the marker nearest the end wins. The bound on
  // file.size() keeps `at` from wrapping in a tiny file.
  for (size_t back = 3; back < 3 + kEditionSearch && back < file.size(); ++back) {
    size_t at = file.size() - back;
    if (file[at] != 0xff || file[at + 1] != 0xff || file[at + 2] != 0xff || at + 3 >= file.size()) continue;
    int e = file[at + 3];
    return e >= 106 ? e - 105 : e;  // older files count editions from 106
  }
  return kCountryEdition;
}

}  // namespace

// Number 0 stands for no country and gives an empty code, not the table's "--".
std::string_view LegacyCountryCode(uint8_t country) { return country == 0 ? "" : kCodes[country]; }

Result<CountryTree> ReadLegacyCountries(std::span<const uint8_t> file) {
  CountryTree tree;
  int e = edition(file);
  if (e != kCountryEdition && e != kCountryEditionV6) return Fail(Sprintf("not a country database (edition %d)", e));
  tree.v6 = e == kCountryEditionV6;
  const int bits = tree.v6 ? 128 : 32;
  // Counts the nodes the file has room for, including any data after the tree. It therefore bounds
  // the reads and is not the tree's real size.
  const size_t nodes = file.size() / kNodeBytes;
  if (nodes == 0) return Fail(Error("corrupt tree (no root)"));

  struct Pending {
    uint32_t node;
    int depth;  // address bits decided above this node
    Uint128 first;
  };
  // Each node may be entered once. This refuses loops and shared subtrees, and limits the walk to
  // `nodes` steps.
  std::vector<bool> seen(nodes);
  std::vector<Pending> stack = {{0, 0, 0}};
  seen[0] = true;
  while (!stack.empty()) {
    Pending p = stack.back();
    stack.pop_back();
    for (int bit = 0; bit < 2; ++bit) {
      uint32_t value = record(file, p.node * kNodeBytes + static_cast<size_t>(bit) * kRecordBytes);
      Uint128 first = p.first | (Uint128(bit) << (bits - 1 - p.depth));
      if (value >= kCountryBegin) {
        // Addresses without a country get no block. For the others the prefix is one longer than
        // the node's depth, since the branch decides one more bit.
        if (value != kCountryBegin)
          tree.blocks.push_back({first, static_cast<uint8_t>(p.depth + 1), static_cast<uint8_t>(value - kCountryBegin)});
        continue;
      }
      // A child here would have no address bit left to decide, and its shift count would be
      // negative.
      if (p.depth + 1 == bits) return Fail(Error("corrupt tree (deeper than an address)"));
      if (value >= nodes) return Fail(Sprintf("corrupt tree (node %d past the end)", value));
      if (seen[value]) return Fail(Sprintf("corrupt tree (node %d reached twice)", value));
      seen[value] = true;
      stack.push_back({value, p.depth + 1, first});
    }
  }
  // The stack visits the 1 branch's subtree first, so blocks are not found in address order.
  // Leaves never overlap, so no two have the same first address.
  std::sort(tree.blocks.begin(), tree.blocks.end(),
            [](const CountryBlock& a, const CountryBlock& b) { return a.first < b.first; });
  return tree;
}

}  // namespace orlix::engine::geo
