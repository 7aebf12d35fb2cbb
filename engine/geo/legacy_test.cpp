// The converter over small country trees made by hand: blocks come back as
// written, touching blocks of one country are joined, the IPv4 copies in an
// IPv6 tree are dropped, and malformed trees are errors.
#include <gtest/gtest.h>

#include <utility>
#include <boost/asio/ip/address.hpp>

#include "engine/geo/convert.h"
#include "engine/geo/legacy.h"
#include "engine/router/matchers.h"

namespace orlix::engine::geo {
namespace {

namespace ip = boost::asio::ip;

// Records from this value up are leaves and smaller ones are node numbers. A country is added to
// it, so kRU is stored as 16776960 + 185 = 16777145. The largest sum, with country 255, is
// 16777215, which is still the top value of a three-byte record.
constexpr uint32_t kLeaf = 16776960;  // record value of "no country"
constexpr uint8_t kRU = 185, kDE = 56, kUS = 225;

// The span borrows the string's memory, so the string must live as long as the span is read. A
// temporary passed straight into a call is fine, as it lives to the end of that full expression.
std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Writes the low three bytes, lowest first, and drops the rest: kLeaf, 0xffff00, goes out as 00 ff
// ff.
void putRecord(std::string& out, uint32_t v) {
  for (int i = 0; i < 3; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Six bytes: the record followed when the address bit is 0, then the one for 1. Nodes have no
// number of their own; a record refers to a node by its place in the file, so the order of
// concatenation matters.
std::string node(uint32_t zero, uint32_t one) {
  std::string out;
  putRecord(out, zero);
  putRecord(out, one);
  return out;
}

// The file's tail: a description, then the edition marker.
std::string tail(int edition) { return std::string("\0\0\0test tree", 12) + "\xff\xff\xff" + static_cast<char>(edition); }

// A country tree grown by adding blocks, each splitting the leaves above it.
class TreeBuilder {
 public:
  // Node 0 is the root and starts with both halves of no country, so an empty builder still gives
  // a well-formed tree.
  explicit TreeBuilder(bool v6) : v6_(v6) { nodes_.push_back({kLeaf, kLeaf}); }
  // Walks from the root along the block's bits and writes the leaf at the last one. That slot is
  // overwritten whatever it held, so a block has to be added before smaller blocks inside it, or
  // they are cut off. A /0 changes nothing, since the loop does not run.
  TreeBuilder& Add(const std::string& cidr, uint8_t country) {
    size_t slash = cidr.find('/');
    auto a = ip::make_address(cidr.substr(0, slash));
    int length = std::stoi(cidr.substr(slash + 1));
    std::array<uint8_t, 16> b{};
    if (v6_) {
      b = a.to_v6().to_bytes();
    } else {
      // IPv4 bytes go to the front of the array, not the end, so that depth 0 is the address's top
      // bit in both families.
      auto b4 = a.to_v4().to_bytes();
      std::copy(b4.begin(), b4.end(), b.begin());
    }
    uint32_t at = 0;
    for (int depth = 0; depth < length; ++depth) {
      int bit = (b[depth / 8] >> (7 - depth % 8)) & 1;
      uint32_t& slot = nodes_[at][bit];
      if (depth + 1 == length) {
        slot = kLeaf + country;
        break;
      }
      // A leaf in the way becomes a node whose two halves both keep the old value, so addresses
      // outside the new block keep their country.
      if (slot >= kLeaf) {
        uint32_t leaf = slot;
        // The slot is set before push_back, which may move the vector's storage and leave the
        // reference dangling. For the same reason the step down reads the record again by index.
        slot = static_cast<uint32_t>(nodes_.size());
        nodes_.push_back({leaf, leaf});
      }
      at = nodes_[at][bit];
    }
    return *this;
  }
  // Nodes are written in index order because the records hold those indexes. The edition in the
  // tail tells the reader the family: 12 for IPv6, 1 for IPv4.
  std::string Bytes() const {
    std::string out;
    for (const auto& n : nodes_) out += node(n[0], n[1]);
    return out + tail(v6_ ? 12 : 1);
  }

 private:
  bool v6_;
  std::vector<std::array<uint32_t, 2>> nodes_;
};

// Goes through the address library, so the text is in its usual short form and can be compared
// with literals such as "2a02:6b8::/31".
std::string text(const Cidr& c) {
  std::string out;
  if (c.v6) {
    ip::address_v6::bytes_type b;
    std::copy(c.ip.begin(), c.ip.end(), b.begin());
    out = ip::make_address_v6(b).to_string();
  } else {
    out = ip::make_address_v4(ip::address_v4::bytes_type{c.ip[0], c.ip[1], c.ip[2], c.ip[3]}).to_string();
  }
  return out + "/" + std::to_string(c.prefix);
}

// PRIVATE is left out because its blocks come from neither database. The map loses the order of
// the lists, which the caller checks apart, but keeps the order of blocks within a list.
std::map<std::string, std::vector<std::string>> asText(const std::vector<IpList>& lists) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& l : lists)
    if (l.code != "PRIVATE")
      for (const auto& c : l.cidrs) out[l.code].push_back(text(c));
  return out;
}

// The two DE leaves touch, yet three blocks are expected: the reader reports leaves as they stand,
// and joining is left to CountryLists.
TEST(LegacyCountries, HandWrittenTreeGivesItsLeaves) {
  // 0/1 -> node 1 (0/2 none, 64/2 -> node 2: 64/3 DE, 96/3 DE); 128/1 US.
  std::string file = node(1, kLeaf + kUS) + node(kLeaf, 2) + node(kLeaf + kDE, kLeaf + kDE) + tail(1);
  auto tree = ReadLegacyCountries(bytes(file));
  ASSERT_TRUE(tree) << tree.error().Text();
  EXPECT_FALSE(tree->v6);
  ASSERT_EQ(tree->blocks.size(), 3u);
  EXPECT_EQ(tree->blocks[0].first, Uint128(64) << 24);
  EXPECT_EQ(tree->blocks[0].prefix, 3);
  EXPECT_EQ(tree->blocks[0].country, kDE);
  EXPECT_EQ(tree->blocks[2].first, Uint128(128) << 24);
  EXPECT_EQ(LegacyCountryCode(tree->blocks[2].country), "US");
  // A file without an edition marker is an IPv4 country database too.
  auto bare = ReadLegacyCountries(bytes(node(kLeaf + kRU, kLeaf)));
  ASSERT_TRUE(bare) << bare.error().Text();
  // The other half of the root is of no country and gives no block.
  ASSERT_EQ(bare->blocks.size(), 1u);
  EXPECT_EQ(bare->blocks[0].prefix, 1);
}

// Takes blocks through the whole path: built tree, reader, CountryLists, encoded file, FindIp and
// finally the matcher.
TEST(LegacyCountries, RoundTripJoinsTouchingBlocksAndDropsIpv4Copies) {
  std::string v4 = TreeBuilder(false)
                       .Add("64.0.0.0/3", kDE)
                       .Add("96.0.0.0/3", kDE)
                       .Add("128.0.0.0/2", kRU)
                       .Add("192.0.0.0/3", kRU)
                       .Add("10.0.0.1/32", kUS)
                       .Add("10.0.0.2/31", kUS)
                       .Add("10.0.0.4/32", kUS)
                       .Bytes();
  std::string v6 = TreeBuilder(true)
                       .Add("2a02:6b8::/32", kRU)
                       .Add("2a02:6b9::/32", kRU)
                       .Add("2003::/19", kDE)
                       .Add("::ffff:77.88.0.0/112", kRU)
                       .Add("::77.88.0.0/112", kRU)
                       .Add("2002:4d58::/32", kRU)
                       .Add("2001:db8::/127", kUS)
                       .Bytes();
  auto t4 = ReadLegacyCountries(bytes(v4));
  auto t6 = ReadLegacyCountries(bytes(v6));
  ASSERT_TRUE(t4 && t6);
  auto lists = CountryLists(*t4, *t6);
  ASSERT_TRUE(lists) << lists.error().Text();
  std::map<std::string, std::vector<std::string>> want = {
      {"DE", {"64.0.0.0/2", "2003::/19"}},
      {"RU", {"128.0.0.0/2", "192.0.0.0/3", "2a02:6b8::/31"}},
      {"US", {"10.0.0.1/32", "10.0.0.2/31", "10.0.0.4/32", "2001:db8::/127"}},
  };
  EXPECT_EQ(asText(*lists), want);
  ASSERT_EQ(lists->back().code, "US") << "entries are sorted by code";
  EXPECT_TRUE(std::any_of(lists->begin(), lists->end(), [](const IpList& l) { return l.code == "PRIVATE"; }));

  // What the file says, the engine's matcher finds.
  std::string file = EncodeIpLists(*lists);
  struct Case {
    const char* code;
    const char* address;
    bool in;
  } cases[] = {
      {"DE", "100.1.2.3", true},       {"DE", "128.0.0.0", false},      {"RU", "223.255.255.255", true},
      {"RU", "224.0.0.0", false},      {"RU", "2a02:6b9:ffff::1", true}, {"RU", "2a02:6ba::", false},
      {"RU", "::ffff:200.0.0.1", true}, {"US", "10.0.0.0", false},       {"US", "10.0.0.3", true},
      {"US", "10.0.0.5", false},       {"PRIVATE", "10.0.0.5", true},   {"PRIVATE", "fe80::1", true},
  };
  for (const auto& c : cases) {
    auto entry = FindIp(bytes(file), c.code);
    ASSERT_TRUE(entry) << entry.error().Text();
    IpSet set;
    for (const auto& cidr : entry->cidrs) set.Add(cidr);
    // The set is queried only after the last Add and Finish.
    set.Finish();
    EXPECT_EQ(set.Contains(ip::make_address(c.address)), c.in) << c.code << " " << c.address;
  }
}

TEST(LegacyCountries, CoverRangeUsesTheFewestBlocks) {
  auto v4 = [](const char* a) { return Uint128(ip::make_address_v4(a).to_uint()); };
  auto v6 = [](const char* a) {
    Uint128 v = 0;
    for (uint8_t b : ip::make_address_v6(a).to_bytes()) v = (v << 8) | b;
    return v;
  };
  // The ranges that end at the top address matter most for IPv6: there last + 1 wraps to 0 in 128
  // bits.
  struct Case {
    Uint128 first, last;
    bool v6;
    std::vector<std::string> want;
  } cases[] = {
      {v4("10.0.0.1"), v4("10.0.0.6"), false, {"10.0.0.1/32", "10.0.0.2/31", "10.0.0.4/31", "10.0.0.6/32"}},
      {v4("10.0.0.0"), v4("10.0.0.255"), false, {"10.0.0.0/24"}},
      {v4("0.0.0.0"), v4("255.255.255.255"), false, {"0.0.0.0/0"}},
      {v4("255.255.255.255"), v4("255.255.255.255"), false, {"255.255.255.255/32"}},
      {v6("::"), ~Uint128(0), true, {"::/0"}},
      {v6("ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe"), ~Uint128(0), true, {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe/127"}},
      {v6("2a02:6b8::"), v6("2a02:6ba:ffff:ffff:ffff:ffff:ffff:ffff"), true, {"2a02:6b8::/31", "2a02:6ba::/32"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& cidr : CoverRange(c.first, c.last, c.v6)) got.push_back(text(cidr));
    EXPECT_EQ(got, c.want);
  }
}

TEST(LegacyCountries, MalformedTreesAreErrors) {
  std::string deep;  // 33 nodes in a line: the 32nd points past the last address bit
  // Node 31 tests the last of the 32 bits, and its record names node 32, which does exist. The
  // error is therefore the depth, not a record past the end; node 32's own bad record, 33, is
  // never reported.
  for (uint32_t i = 0; i < 33; ++i) deep += node(i + 1, kLeaf);
  // Edition 107 is reported as 2, that is, less 105. In the loop case the root counts as reached
  // from the start, so a record of 0 is already a second visit.
  struct Case {
    const char* name;
    std::string file;
    std::string error;
  } cases[] = {
      {"empty", "", "corrupt tree (no root)"},
      {"city database", node(kLeaf, kLeaf) + tail(2), "not a country database (edition 2)"},
      {"old city edition numbering", node(kLeaf, kLeaf) + tail(107), "not a country database (edition 2)"},
      {"record past the end", node(7, kLeaf) + tail(1), "corrupt tree (node 7 past the end)"},
      {"node shared by two records", node(1, 1) + node(kLeaf, kLeaf) + tail(1), "corrupt tree (node 1 reached twice)"},
      {"loop to the root", node(0, kLeaf) + tail(1), "corrupt tree (node 0 reached twice)"},
      {"deeper than an address", deep + tail(1), "corrupt tree (deeper than an address)"},
  };
  for (const auto& c : cases) {
    auto tree = ReadLegacyCountries(bytes(c.file));
    ASSERT_FALSE(tree) << c.name;
    EXPECT_EQ(tree.error().Text(), c.error) << c.name;
  }
  // Both trees are valid but hold no blocks, so the calls below can fail only over the family of
  // each argument.
  auto v4 = ReadLegacyCountries(bytes(node(kLeaf, kLeaf) + tail(1)));
  auto v6 = ReadLegacyCountries(bytes(node(kLeaf, kLeaf) + tail(12)));
  ASSERT_TRUE(v4 && v6);
  EXPECT_FALSE(CountryLists(*v6, *v4));
  auto swapped = BuildIpFile(bytes(node(kLeaf, kLeaf) + tail(12)), bytes(node(kLeaf, kLeaf) + tail(12)));
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().Text(), "the IPv4 and IPv6 databases are swapped");
}

}  // namespace
}  // namespace orlix::engine::geo
