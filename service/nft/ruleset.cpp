#include "service/nft/ruleset.h"

#include <vector>

#include "common/format.h"

namespace orlix::nft {
namespace {

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

// The interface name is the kernel's, but it still goes into a script:
// quoting keeps any character from being read as syntax.
std::string QuotedName(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) continue;
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string BuildRuleset(const RulesetOptions& o) {
  std::vector<std::string> dns4, dns6;
  for (const auto& a : o.dns) {
    if (!a.Valid() || a.IsUnspecified()) continue;
    (a.Is4() ? dns4 : dns6).push_back(a.String());
  }
  const std::string tun = QuotedName(o.tun_interface);
  std::string s;
  s += Sprintf("add table inet %s { flags owner; }\n", kTableName);
  const char* policy = o.unrestricted ? "accept" : "drop";
  s += Sprintf("add chain inet %s out { type filter hook output priority 0; policy %s; }\n", kTableName, policy);
  s += Sprintf("add chain inet %s in { type filter hook input priority 0; policy %s; }\n", kTableName, policy);

  auto rule = [&](const char* chain, const std::string& body) {
    s += Sprintf("add rule inet %s %s %s\n", kTableName, chain, body);
  };
  // The service's own traffic, in both directions of its connections.
  rule("out", Sprintf("meta mark 0x%x ct mark set meta mark accept", o.service_mark));
  rule("in", Sprintf("ct mark 0x%x accept", o.service_mark));

  if (!o.dns.empty()) {
    // Programs here ask a local stub resolver (systemd-resolved's, which the
    // adapter's DNS setting feeds); what it asks upstream meets the rules below.
    rule("out", "oif lo meta l4proto { tcp, udp } th dport 53 accept");
    rule("in", "iif lo meta l4proto { tcp, udp } th sport 53 accept");
    if (!dns4.empty()) {
      rule("out", Sprintf("ip daddr { %s } meta l4proto { tcp, udp } th dport 53 accept", Join(dns4)));
      rule("in", Sprintf("ip saddr { %s } meta l4proto { tcp, udp } th sport 53 accept", Join(dns4)));
    }
    if (!dns6.empty()) {
      rule("out", Sprintf("ip6 daddr { %s } meta l4proto { tcp, udp } th dport 53 accept", Join(dns6)));
      rule("in", Sprintf("ip6 saddr { %s } meta l4proto { tcp, udp } th sport 53 accept", Join(dns6)));
    }
    // A refused connection fails at once, as a blocked connect does on
    // Windows; a dropped SYN would leave the program retrying for minutes.
    // A dropped datagram already fails its send.
    rule("out", "tcp dport 53 reject with tcp reset");
    rule("out", "udp dport 53 drop");
    rule("in", "meta l4proto { tcp, udp } th sport 53 drop");
  }
  if (o.unrestricted) return s;

  rule("out", "oif lo accept");
  rule("in", "iif lo accept");
  rule("out", "oifname " + tun + " accept");
  rule("in", "iifname " + tun + " accept");
  // Answers to what the rules above let out.
  rule("in", "ct state established,related accept");
  rule("out", "ip daddr 255.255.255.255 udp sport 68 udp dport 67 accept");
  rule("in", "udp sport 67 udp dport 68 accept");
  rule("out", "ip6 saddr fe80::/10 ip6 daddr { ff02::1:2, ff05::1:3 } udp sport 546 udp dport 547 accept");
  rule("in", "ip6 saddr fe80::/10 ip6 daddr fe80::/10 udp sport 547 udp dport 546 accept");
  rule("out", "ip6 daddr ff02::2 icmpv6 type nd-router-solicit icmpv6 code 0 accept");
  rule("in", "ip6 saddr fe80::/10 icmpv6 type nd-router-advert icmpv6 code 0 accept");
  rule("out", "icmpv6 type { nd-neighbor-solicit, nd-neighbor-advert } icmpv6 code 0 accept");
  rule("in", "icmpv6 type { nd-neighbor-solicit, nd-neighbor-advert } icmpv6 code 0 accept");
  rule("in", "ip6 saddr fe80::/10 icmpv6 type nd-redirect icmpv6 code 0 accept");
  rule("out", "meta l4proto tcp reject with tcp reset");
  return s;
}

}  // namespace orlix::nft
