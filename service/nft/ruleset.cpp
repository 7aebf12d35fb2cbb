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

std::string rule(const char* chain, const std::string& body) {
  return Sprintf("add rule inet %s %s %s\n", kTableName, chain, body);
}

// The table and its two chains, which drop what no rule accepts unless
// `accept` is set, and the service's own traffic in both directions of its
// connections.
std::string head(bool accept, uint32_t service_mark) {
  std::string s = Sprintf("add table inet %s { flags owner; }\n", kTableName);
  const char* policy = accept ? "accept" : "drop";
  s += Sprintf("add chain inet %s out { type filter hook output priority 0; policy %s; }\n", kTableName, policy);
  s += Sprintf("add chain inet %s in { type filter hook input priority 0; policy %s; }\n", kTableName, policy);
  s += rule("out", Sprintf("meta mark 0x%x ct mark set meta mark accept", service_mark));
  s += rule("in", Sprintf("ct mark 0x%x accept", service_mark));
  return s;
}

// Answers to what was let out, what the physical link needs, and a reset for
// any other TCP connection.
std::string linkAndRefusal() {
  std::string s;
  s += rule("in", "ct state established,related accept");
  s += rule("out", "ip daddr 255.255.255.255 udp sport 68 udp dport 67 accept");
  s += rule("in", "udp sport 67 udp dport 68 accept");
  s += rule("out", "ip6 saddr fe80::/10 ip6 daddr { ff02::1:2, ff05::1:3 } udp sport 546 udp dport 547 accept");
  s += rule("in", "ip6 saddr fe80::/10 ip6 daddr fe80::/10 udp sport 547 udp dport 546 accept");
  s += rule("out", "ip6 daddr ff02::2 icmpv6 type nd-router-solicit icmpv6 code 0 accept");
  s += rule("in", "ip6 saddr fe80::/10 icmpv6 type nd-router-advert icmpv6 code 0 accept");
  s += rule("out", "icmpv6 type { nd-neighbor-solicit, nd-neighbor-advert } icmpv6 code 0 accept");
  s += rule("in", "icmpv6 type { nd-neighbor-solicit, nd-neighbor-advert } icmpv6 code 0 accept");
  s += rule("in", "ip6 saddr fe80::/10 icmpv6 type nd-redirect icmpv6 code 0 accept");
  s += rule("out", "meta l4proto tcp reject with tcp reset");
  return s;
}

// The valid, specified addresses of each family as nft set elements.
void byFamily(std::span<const net::IpAddr> addresses, std::vector<std::string>& v4, std::vector<std::string>& v6) {
  for (const auto& a : addresses) {
    if (!a.Valid() || a.IsUnspecified()) continue;
    net::IpAddr u = a.Unmap();
    (u.Is4() ? v4 : v6).push_back(u.String());
  }
}

}  // namespace

std::string BuildRuleset(const RulesetOptions& o) {
  std::vector<std::string> dns4, dns6;
  byFamily(o.dns, dns4, dns6);
  const std::string tun = QuotedName(o.tun_interface);
  std::string s = head(o.unrestricted, o.service_mark);
  if (!o.dns.empty()) {
    // Programs here ask a local stub resolver (systemd-resolved's, which the
    // adapter's DNS setting feeds); what it asks upstream meets the rules below.
    s += rule("out", "oif lo meta l4proto { tcp, udp } th dport 53 accept");
    s += rule("in", "iif lo meta l4proto { tcp, udp } th sport 53 accept");
    if (!dns4.empty()) {
      s += rule("out", Sprintf("ip daddr { %s } meta l4proto { tcp, udp } th dport 53 accept", Join(dns4)));
      s += rule("in", Sprintf("ip saddr { %s } meta l4proto { tcp, udp } th sport 53 accept", Join(dns4)));
    }
    if (!dns6.empty()) {
      s += rule("out", Sprintf("ip6 daddr { %s } meta l4proto { tcp, udp } th dport 53 accept", Join(dns6)));
      s += rule("in", Sprintf("ip6 saddr { %s } meta l4proto { tcp, udp } th sport 53 accept", Join(dns6)));
    }
    // A refused connection fails at once, as a blocked connect does on
    // Windows; a dropped SYN would leave the program retrying for minutes.
    // A dropped datagram already fails its send.
    s += rule("out", "tcp dport 53 reject with tcp reset");
    s += rule("out", "udp dport 53 drop");
    s += rule("in", "meta l4proto { tcp, udp } th sport 53 drop");
  }
  if (o.unrestricted) return s;

  s += rule("out", "oif lo accept");
  s += rule("in", "iif lo accept");
  s += rule("out", "oifname " + tun + " accept");
  s += rule("in", "iifname " + tun + " accept");
  return s + linkAndRefusal();
}

std::string BuildBlock(const BlockOptions& o) {
  std::vector<std::string> to4, to6;
  byFamily(o.servers, to4, to6);
  std::string s = head(false, o.service_mark);
  s += rule("out", "oif lo accept");
  s += rule("in", "iif lo accept");
  if (!to4.empty()) {
    s += rule("out", Sprintf("ip daddr { %s } accept", Join(to4)));
    s += rule("in", Sprintf("ip saddr { %s } accept", Join(to4)));
  }
  if (!to6.empty()) {
    s += rule("out", Sprintf("ip6 daddr { %s } accept", Join(to6)));
    s += rule("in", Sprintf("ip6 saddr { %s } accept", Join(to6)));
  }
  return s + linkAndRefusal();
}

std::string Refilling(const std::string& script) { return Sprintf("flush table inet %s\n", kTableName) + script; }

}  // namespace orlix::nft
