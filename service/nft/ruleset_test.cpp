/*
 * Checks the generated nft scripts purely as text, without running nft or touching the kernel. One
 * test fixes a complete restricted ruleset line by line; the others look for fragments that must
 * or must not appear for a given mode, address list or interface name. The builders depend only on
 * their arguments, so each test makes its script afresh and needs no root.
 */
#include "service/nft/ruleset.h"

#include <gtest/gtest.h>

#include <vector>

namespace orlix::nft {
namespace {

using net::IpAddr;

TEST(Ruleset, RestrictedSetWithOneResolver) {
  std::vector<IpAddr> dns{*IpAddr::Parse("10.211.73.2")};
  // The full text is compared because rule order decides the verdict. The resolver's accepts come
  // before the port 53 refusals, and those before the loopback and tunnel accepts. With the tunnel
  // accept first, a query to another resolver through ORLIX would pass; as it stands, UDP to port
  // 53 there is dropped.
  EXPECT_EQ(BuildRuleset({"ORLIX", false, dns, 0x4f52}),
            "add table inet orlix { flags owner; }\n"
            "add chain inet orlix out { type filter hook output priority 0; policy drop; }\n"
            "add chain inet orlix in { type filter hook input priority 0; policy drop; }\n"
            "add rule inet orlix out meta mark 0x4f52 ct mark set meta mark accept\n"
            "add rule inet orlix in ct mark 0x4f52 accept\n"
            "add rule inet orlix out oif lo meta l4proto { tcp, udp } th dport 53 accept\n"
            "add rule inet orlix in iif lo meta l4proto { tcp, udp } th sport 53 accept\n"
            "add rule inet orlix out ip daddr { 10.211.73.2 } meta l4proto { tcp, udp } th dport 53 accept\n"
            "add rule inet orlix in ip saddr { 10.211.73.2 } meta l4proto { tcp, udp } th sport 53 accept\n"
            "add rule inet orlix out tcp dport 53 reject with tcp reset\n"
            "add rule inet orlix out udp dport 53 drop\n"
            "add rule inet orlix in meta l4proto { tcp, udp } th sport 53 drop\n"
            "add rule inet orlix out oif lo accept\n"
            "add rule inet orlix in iif lo accept\n"
            "add rule inet orlix out oifname \"ORLIX\" accept\n"
            "add rule inet orlix in iifname \"ORLIX\" accept\n"
            "add rule inet orlix in ct state established,related accept\n"
            "add rule inet orlix out ip daddr 255.255.255.255 udp sport 68 udp dport 67 accept\n"
            "add rule inet orlix in udp sport 67 udp dport 68 accept\n"
            "add rule inet orlix out ip6 saddr fe80::/10 ip6 daddr { ff02::1:2, ff05::1:3 } udp sport 546 udp dport 547 accept\n"
            "add rule inet orlix in ip6 saddr fe80::/10 ip6 daddr fe80::/10 udp sport 547 udp dport 546 accept\n"
            "add rule inet orlix out ip6 daddr ff02::2 icmpv6 type nd-router-solicit icmpv6 code 0 accept\n"
            "add rule inet orlix in ip6 saddr fe80::/10 icmpv6 type nd-router-advert icmpv6 code 0 accept\n"
            "add rule inet orlix out icmpv6 type { nd-neighbor-solicit, nd-neighbor-advert } icmpv6 code 0 accept\n"
            "add rule inet orlix in icmpv6 type { nd-neighbor-solicit, nd-neighbor-advert } icmpv6 code 0 accept\n"
            "add rule inet orlix in ip6 saddr fe80::/10 icmpv6 type nd-redirect icmpv6 code 0 accept\n"
            "add rule inet orlix out meta l4proto tcp reject with tcp reset\n");
}

TEST(Ruleset, UnrestrictedSetsKeepOnlyServiceAndDns) {
  // An empty resolver list leaves out the port 53 refusals along with the accepts, so only the
  // table, its chains and the two mark rules remain.
  std::string none = BuildRuleset({"ORLIX", true, {}, 1});
  EXPECT_TRUE(none.contains("policy accept"));
  EXPECT_FALSE(none.contains("dport 53"));
  EXPECT_FALSE(none.contains("oifname"));

  std::vector<IpAddr> dns{*IpAddr::Parse("2001:db8::53"), IpAddr(), *IpAddr::Parse("0.0.0.0")};
  std::string six = BuildRuleset({"ORLIX", true, dns, 1});
  EXPECT_TRUE(six.contains("ip6 daddr { 2001:db8::53 }"));
  // This search works only for the unrestricted set: a restricted one has the DHCP rule with ip
  // daddr 255.255.255.255.
  EXPECT_FALSE(six.contains("ip daddr"));  // invalid and zero addresses are skipped
  // The refusals depend on the list as passed being non-empty, not on how many addresses survive
  // the filtering.
  EXPECT_TRUE(six.contains("udp dport 53 drop"));
}

TEST(Ruleset, BlockPassesTheServersButNoTunnelNorDns) {
  std::vector<IpAddr> servers{*IpAddr::Parse("198.51.100.7"), *IpAddr::Parse("::ffff:198.51.100.8"),
                              *IpAddr::Parse("2001:db8::7"), IpAddr()};
  std::string s = BuildBlock({servers, 0x4f52});
  // The leading out and in are chain names, so these fragments also pin the direction of each
  // rule.
  for (const char* part : {"policy drop", "meta mark 0x4f52 ct mark set meta mark accept",
                           "out ip daddr { 198.51.100.7, 198.51.100.8 } accept",
                           "in ip saddr { 198.51.100.7, 198.51.100.8 } accept", "out ip6 daddr { 2001:db8::7 } accept",
                           "in ip6 saddr { 2001:db8::7 } accept", "out oif lo accept", "udp sport 68 udp dport 67 accept",
                           "nd-neighbor-solicit", "out meta l4proto tcp reject with tcp reset"})
    EXPECT_TRUE(s.contains(part)) << part;
  // Without rules for port 53, a query passes only over loopback, to a listed server or from a
  // marked socket; the drop policy or the TCP reset takes the rest.
  for (const char* part : {"oifname", "iifname", "dport 53", "policy accept"}) EXPECT_FALSE(s.contains(part)) << part;

  std::string none = BuildBlock({{}, 1});
  // The brace matters: the DHCP and neighbour rules still hold ip daddr and ip6 saddr with plain
  // addresses, and only the server rules would put a set after them.
  EXPECT_FALSE(none.contains("ip daddr {"));
  EXPECT_FALSE(none.contains("ip6 saddr {"));
  // The same table, refilled in its own transaction rather than made anew.
  EXPECT_EQ(Refilling(none), "flush table inet orlix\n" + none);
  // The add table line stays in a refill as well, because nft accepts adding a table that already
  // exists.
  EXPECT_TRUE(none.starts_with("add table inet orlix { flags owner; }\n"));
}

TEST(Ruleset, InterfaceNameCannotBreakOutOfItsQuotes) {
  // The name loses its quotes and line feed but keeps semicolons and spaces, which inside the
  // quotes are plain characters to nft.
  std::string s = BuildRuleset({"x\"; flush ruleset; \"\n", false, {}, 1});
  EXPECT_TRUE(s.contains("oifname \"x; flush ruleset; \" accept"));
  // The text " accept" is 7 characters long, so the first line feed after oifname must follow it
  // directly; one kept from the name would come earlier and split the rule.
  EXPECT_EQ(s.find('\n', s.find("oifname")), s.find(" accept", s.find("oifname")) + 7);
}

}  // namespace
}  // namespace orlix::nft
