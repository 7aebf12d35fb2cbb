/*
 * Turns routing rules into a compiled list and picks an outbound for each connection. Create
 * resolves outbound tags to indexes and expands geo codes into each rule's sets, failing on the
 * first entry it cannot use. Match walks the rules in configuration order and returns the outbound
 * of the first whose conditions all hold. Within a condition one fitting entry is enough, and a
 * condition left out of the rule does not restrict it. The owning process is looked up at most
 * once per Match call.
 */
#include "engine/router/router.h"

#include <algorithm>
#include <map>

#include "common/format.h"
#include "common/strings.h"
#include "engine/router/process.h"

namespace orlix::engine {
namespace {

geo::Cidr cidrOf(std::string_view text) {
  std::string ip(text.substr(0, text.find('/')));
  auto a = boost::asio::ip::make_address(ip);
  geo::Cidr c;
  c.v6 = a.is_v6();
  if (c.v6) {
    auto b = a.to_v6().to_bytes();
    std::copy(b.begin(), b.end(), c.ip.begin());
  } else {
    auto b = a.to_v4().to_bytes();
    std::copy(b.begin(), b.end(), c.ip.begin());
  }
  size_t slash = text.find('/');
  c.prefix = static_cast<uint8_t>(slash == std::string_view::npos ? (c.v6 ? 128 : 32)
                                                                   : std::stoi(std::string(text.substr(slash + 1))));
  return c;
}

}  // namespace

Result<Router> Router::Create(const RoutingConfig& config, const std::vector<std::string>& outbound_tags,
                              const std::string& asset_dir) {
  Router router;
  router.strategy_ = config.domain_strategy;
  // Codes named by several rules are read once.
  std::map<std::string, geo::IpEntry> geoip;
  std::map<std::string, std::vector<geo::DomainRule>> geosite;
  const std::string ip_file = asset_dir + "/geoip.dat";
  const std::string site_file = asset_dir + "/geosite.dat";

  for (const RuleConfig& rc : config.rules) {
    Rule r;
    r.inbound_tags = rc.inbound_tags;
    r.ports = rc.ports;
    r.tcp = rc.tcp;
    r.udp = rc.udp;
    r.processes = rc.processes;
    // Lowered here because matches() compares them exactly with the sniffed protocol.
    for (const auto& p : rc.protocols) r.protocols.push_back(ToLower(p));
    auto tag = std::find(outbound_tags.begin(), outbound_tags.end(), rc.outbound_tag);
    if (tag == outbound_tags.end())
      return Fail(Error(rc.where + ".outboundTag: no outbound tagged " + Quote(rc.outbound_tag)));
    // The index refers to the order of outbound_tags, so the caller must use it with that same
    // list. With duplicate tags the first one is taken.
    r.outbound = static_cast<size_t>(tag - outbound_tags.begin());

    // Recorded apart from the sets, so a rule whose codes expand to no ranges matches nothing
    // instead of everything.
    r.has_ip = !rc.ips.empty();
    router.has_ip_rules_ = router.has_ip_rules_ || r.has_ip;
    for (size_t i = 0; i < rc.ips.size(); ++i) {
      const std::string& ip = rc.ips[i];
      if (!ip.starts_with("geoip:")) {
        r.ips.Add(cidrOf(ip));
        continue;
      }
      std::string code = ToLower(ip.substr(6));
      // "geoip:!CN" becomes "!cn" and then "cn", with its ranges going to not_ips. The cache key
      // has no "!", so both forms share one loaded entry.
      bool negate = code.starts_with("!");
      if (negate) code = code.substr(1);
      IpSet& target = negate ? r.not_ips : r.ips;
      if (code == "private") {
        for (const auto& c : geo::PrivateCidrs()) target.Add(c);
        continue;
      }
      auto it = geoip.find(code);
      if (it == geoip.end()) {
        auto entry = geo::LoadIp(ip_file, code);
        if (!entry) return Fail(Error(rc.where + ".ip[" + std::to_string(i) + "]: " + entry.error().Text()));
        it = geoip.emplace(code, std::move(*entry)).first;
      }
      if (it->second.reverse_match) return Fail(Error(rc.where + ".ip[" + std::to_string(i) + "]: reverse-match entries are not supported"));
      for (const auto& c : it->second.cidrs) target.Add(c);
    }
    // Both sets must be finished before the rule is stored, since Contains searches sorted ranges.
    r.ips.Finish();
    r.not_ips.Finish();

    r.has_domain = !rc.domains.empty();
    for (size_t i = 0; i < rc.domains.size(); ++i) {
      const std::string& d = rc.domains[i];
      if (!d.starts_with("geosite:")) {
        r.domains.AddPattern(d);
        continue;
      }
      std::string code = ToLower(d.substr(8));
      auto it = geosite.find(code);
      if (it == geosite.end()) {
        auto rules = geo::LoadSite(site_file, code);
        if (!rules) return Fail(Error(rc.where + ".domain[" + std::to_string(i) + "]: " + rules.error().Text()));
        it = geosite.emplace(code, std::move(*rules)).first;
      }
      for (const auto& rule : it->second) r.domains.Add(rule);
    }
    router.rules_.push_back(std::move(r));
  }
  return router;
}

bool Router::matches(const Rule& r, const RouteInput& in, std::span<const boost::asio::ip::address> resolved,
                     std::optional<std::string>& process) const {
  const Destination& d = in.destination;
  if (!r.inbound_tags.empty() &&
      std::find(r.inbound_tags.begin(), r.inbound_tags.end(), in.inbound_tag) == r.inbound_tags.end())
    return false;
  // With neither flag set the rule takes both networks. Anything that is not TCP is tested against
  // the udp flag.
  if ((r.tcp || r.udp) && !(d.network == Network::kTcp ? r.tcp : r.udp)) return false;
  if (!r.ports.empty() && std::none_of(r.ports.begin(), r.ports.end(), [&](const PortRange& p) {
        return d.port >= p.from && d.port <= p.to;
      }))
    return false;
  if (!r.protocols.empty() &&
      std::find(r.protocols.begin(), r.protocols.end(), in.sniffed_protocol) == r.protocols.end())
    return false;
  if (r.has_domain) {
    // A sniffed domain wins over the one in the destination, which lets domain rules apply to
    // connections made to a bare IP.
    const std::string& domain = !in.sniffed_domain.empty() ? in.sniffed_domain : d.address.domain;
    if (domain.empty() || !r.domains.Matches(domain)) return false;
  }
  if (r.has_ip) {
    auto hit = [&](const boost::asio::ip::address& a) {
      // Being outside all the negated ranges is a match by itself. An address inside them can
      // still match through r.ips. The Empty() test is needed because every address lies outside
      // an empty set.
      if (!r.not_ips.Empty() && !r.not_ips.Contains(a)) return true;
      return r.ips.Contains(a);
    };
    if (!d.address.IsDomain()) {
      if (!hit(d.address.ip)) return false;
    } else if (std::none_of(resolved.begin(), resolved.end(), hit)) {
      return false;
    }
  }
  if (!r.processes.empty()) {
    // Unset means not looked up yet, while an empty string means looked up and not found. This
    // test comes last, so the lookup runs only when the rule's other conditions hold.
    if (!process) process = in.process ? in.process() : std::string();
    if (process->empty() || std::none_of(r.processes.begin(), r.processes.end(), [&](const std::string& p) {
          return ProgramMatches(p, *process);
        }))
      return false;
  }
  return true;
}

std::optional<size_t> Router::Match(const RouteInput& in, std::span<const boost::asio::ip::address> resolved) const {
  // Shared by all the rules below, so later ones reuse the first lookup's result, even an empty
  // one.
  std::optional<std::string> process;
  for (const Rule& r : rules_)
    if (matches(r, in, resolved, process)) return r.outbound;
  return std::nullopt;
}

}  // namespace orlix::engine
