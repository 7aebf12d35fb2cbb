/*
 * Turns JSON text into a checked Config, or into one error that names the place of the first fault
 * met. Parse reads the text and passes the value to ParseValue, which hands log, DNS, routing and
 * each inbound and outbound to a helper and reads stats and policy itself. A helper starts from a
 * struct with its defaults, reads keys through a Fields wrapper that carries the path so far, and
 * returns at once on failure, so a half-filled Config never gets out. Outbounds must be parsed
 * before rule tags can be checked against them.
 */
#include "engine/config/config.h"

#include <algorithm>
#include <charconv>

#include "common/strings.h"
#include "engine/config/fields.h"
#include "engine/protocols/protocols.h"

namespace orlix::engine {
namespace {

Result<LogConfig> parseLog(const json::Value* v) {
  LogConfig log;
  if (!v) return log;
  Fields f(*v, "log");
  if (!f.Ok()) return Fail(f.Err());
  std::string level = "warning", error, access;
  CONFIG_TRY(f.String("loglevel", level));
  CONFIG_TRY(f.String("error", error));
  CONFIG_TRY(f.String("access", access));
  static const std::pair<const char*, LogLevel> kLevels[] = {
      {"none", LogLevel::kNone}, {"error", LogLevel::kError}, {"warning", LogLevel::kWarning},
      {"info", LogLevel::kInfo}, {"debug", LogLevel::kDebug}};
  // The level is lowered because kLevels holds lower-case names, so "Info" gives kInfo. The error
  // below still quotes it as written.
  auto it = std::find_if(std::begin(kLevels), std::end(kLevels),
                         [&](const auto& p) { return ToLower(level) == p.first; });
  if (it == std::end(kLevels)) return Fail(f.Bad("loglevel", "unknown level " + Quote(level)));
  log.level = it->second;
  log.error_path = error;
  // LogConfig uses an empty path for no access log, so "none" in any letter case becomes one here
  // instead of staying as a file name.
  log.access_path = ToLower(access) == "none" ? "" : access;
  return log;
}

// Takes the enclosing Fields because it needs it twice: for the lookup and for paths such as
// "inbounds[0].sniffing.destOverride[0]".
Result<SniffingConfig> parseSniffing(const Fields& parent) {
  SniffingConfig s;
  const json::Value* v = parent.Find("sniffing");
  if (!v) return s;
  Fields f(*v, parent.Path("sniffing"));
  if (!f.Ok()) return Fail(f.Err());
  std::vector<std::string> overrides;
  CONFIG_TRY(f.Bool("enabled", s.enabled));
  CONFIG_TRY(f.Bool("routeOnly", s.route_only));
  CONFIG_TRY(f.StringList("destOverride", overrides));
  // Each name sets its own flag, so order and repeats do not matter, and the flags are set even
  // when "enabled" is false. "fakedns" is accepted but sets nothing.
  for (size_t i = 0; i < overrides.size(); ++i) {
    std::string o = ToLower(overrides[i]);
    if (o == "http") s.http = true;
    else if (o == "tls") s.tls = true;
    else if (o == "quic") s.quic = true;
    else if (o != "fakedns")
      return Fail(f.Bad("destOverride[" + std::to_string(i) + "]", "unknown protocol " + Quote(overrides[i])));
  }
  return s;
}

// An absent list gives an empty result, not an error, and the caller decides what that means:
// socks with "password" refuses it, http takes it as it is.
Result<std::vector<Account>> parseAccounts(const Fields& settings) {
  std::vector<Account> out;
  const json::Value* v = settings.Find("accounts");
  if (!v) return out;
  std::string where = settings.Path("accounts");
  if (!v->is_array()) return Fail(Error(where + ": expected a list"));
  for (size_t i = 0; i < v->size(); ++i) {
    Fields a((*v)[i], where + "[" + std::to_string(i) + "]");
    if (!a.Ok()) return Fail(a.Err());
    Account acc;
    CONFIG_TRY(a.String("user", acc.user));
    CONFIG_TRY(a.String("pass", acc.pass));
    out.push_back(std::move(acc));
  }
  return out;
}

Result<InboundConfig> parseInbound(const json::Value& v, std::string where) {
  Fields f(v, where);
  if (!f.Ok()) return Fail(f.Err());
  InboundConfig in;
  in.where = where;
  CONFIG_TRY(f.String("tag", in.tag));
  CONFIG_TRY(f.RequireString("protocol", in.protocol));
  in.protocol = ToLower(in.protocol);
  CONFIG_TRY(f.String("listen", in.listen));
  CONFIG_TRY(f.Port("port", in.port));
  auto sniff = parseSniffing(f);
  if (!sniff) return Fail(sniff.error());
  in.sniffing = *sniff;

  // Used when "settings" is missing, so the branches below can read s without a null check and
  // keep their defaults. Being static, it outlives s.
  static const json::Value kEmpty = json::Value::object();
  const json::Value* sv = f.Find("settings");
  Fields s(sv ? *sv : kEmpty, f.Path("settings"));
  if (!s.Ok()) return Fail(s.Err());
  if (in.protocol == "socks") {
    std::string auth = "noauth";
    CONFIG_TRY(s.String("auth", auth));
    CONFIG_TRY(s.Bool("udp", in.udp));
    auth = ToLower(auth);
    if (auth != "noauth" && auth != "password") return Fail(s.Bad("auth", "unknown method " + Quote(auth)));
    // With "noauth" an "accounts" key is left unread and in.accounts stays empty.
    if (auth == "password") {
      auto acc = parseAccounts(s);
      if (!acc) return Fail(acc.error());
      if (acc->empty()) return Fail(s.Bad("accounts", "password auth needs at least one account"));
      in.accounts = std::move(*acc);
    }
  } else if (in.protocol == "http") {
    auto acc = parseAccounts(s);
    if (!acc) return Fail(acc.error());
    in.accounts = std::move(*acc);
  } else if (in.protocol == "tun") {
    CONFIG_TRY(s.String("name", in.tun_name));
    CONFIG_TRY(s.Int("MTU", in.tun_mtu));
    if (in.tun_mtu < 576 || in.tun_mtu > 65535) return Fail(s.Bad("MTU", "out of range"));
  } else {
    return Fail(f.Bad("protocol", "unknown inbound protocol " + Quote(in.protocol)));
  }
  // A tun inbound may omit its port, and its listen value is not checked. For the others the key
  // itself is looked up, because in.port is 0 both when the key is absent and when the document
  // says 0, which is a legal value.
  if (in.protocol != "tun") {
    // Port 0 asks for any free port (ListeningPort tells which).
    if (!f.Find("port")) return Fail(f.Bad("port", "missing"));
    if (!IsIpLiteral(in.listen)) return Fail(f.Bad("listen", "expected an IP address"));
  }
  return in;
}

// Fills only what fits the protocol. server is set for server protocols alone and stays null for
// freedom, blackhole and dns, so look at protocol before using it. The interface name is read
// whatever the protocol is.
Result<OutboundConfig> parseOutbound(const json::Value& v, std::string where) {
  Fields f(v, where);
  if (!f.Ok()) return Fail(f.Err());
  OutboundConfig out;
  out.where = where;
  CONFIG_TRY(f.String("tag", out.tag));
  CONFIG_TRY(f.RequireString("protocol", out.protocol));
  out.protocol = ToLower(out.protocol);
  // Refused whatever its value. Unknown keys are skipped, but skipping this one would send traffic
  // by another route than the document asks for.
  if (f.Find("proxySettings")) return Fail(f.Bad("proxySettings", "chained outbounds are not supported"));

  if (const json::Value* ss = f.Find("streamSettings")) {
    Fields stream(*ss, f.Path("streamSettings"));
    if (!stream.Ok()) return Fail(stream.Err());
    if (const json::Value* so = stream.Find("sockopt")) {
      Fields sockopt(*so, stream.Path("sockopt"));
      if (!sockopt.Ok()) return Fail(sockopt.Err());
      CONFIG_TRY(sockopt.String("interface", out.interface));
    }
  }

  static const json::Value kEmpty = json::Value::object();
  const json::Value* sv = f.Find("settings");
  Fields s(sv ? *sv : kEmpty, f.Path("settings"));
  // This check also covers the dns branch, which reads no settings: a value that is not an object
  // still fails.
  if (!s.Ok()) return Fail(s.Err());
  if (out.protocol == "freedom") {
    std::string strategy = "AsIs";
    CONFIG_TRY(s.String("domainStrategy", strategy));
    std::string lower = ToLower(strategy);
    if (lower == "asis") out.domain_strategy = DomainStrategy::kAsIs;
    else if (lower == "useip") out.domain_strategy = DomainStrategy::kUseIp;
    else if (lower == "useipv4") out.domain_strategy = DomainStrategy::kUseIpv4;
    else if (lower == "useipv6") out.domain_strategy = DomainStrategy::kUseIpv6;
    else return Fail(s.Bad("domainStrategy", "unknown strategy " + Quote(strategy)));
    if (s.Find("redirect")) return Fail(s.Bad("redirect", "not supported"));
  } else if (out.protocol == "blackhole") {
    if (const json::Value* rv = s.Find("response")) {
      Fields r(*rv, s.Path("response"));
      if (!r.Ok()) return Fail(r.Err());
      std::string type = "none";
      CONFIG_TRY(r.String("type", type));
      type = ToLower(type);
      if (type != "none" && type != "http") return Fail(r.Bad("type", "unknown response " + Quote(type)));
      out.blackhole_http = type == "http";
    }
  } else if (out.protocol == "dns") {
    // Queries are answered by the engine's resolver; nothing to configure.
  } else if (protocols::IsServerProtocol(out.protocol)) {
    // The whole outbound goes in, not just its settings, along with its path. Errors therefore
    // come back with their full place, as in "outbounds[0].settings.vnext", and are passed on
    // unchanged.
    auto server = protocols::ParseServer(v, where);
    if (!server) return Fail(server.error());
    out.server = std::move(*server);
  } else {
    return Fail(f.Bad("protocol", "unknown outbound protocol " + Quote(out.protocol)));
  }
  return out;
}

// Accepts a number, a string or a list mixing both and flattens them in document order: [80,
// "8080-8090"] gives {80, 80} and {8080, 8090}. The lambdas append to out as they go, so a failure
// leaves it partly filled, and it is then dropped in favour of the error.
Result<std::vector<PortRange>> parsePorts(const json::Value& v, const std::string& where) {
  std::vector<PortRange> out;
  auto addText = [&](std::string_view text) -> Result<void> {
    for (std::string_view part : SplitComma(text)) {
      auto range = ParsePortRange(part);
      if (!range) return Fail(Error(where + ": bad port " + Quote(part)));
      out.push_back(*range);
    }
    return {};
  };
  auto addOne = [&](const json::Value& e) -> Result<void> {
    if (e.is_number_unsigned() || e.is_number_integer()) {
      // An unsigned number of 2^63 or more turns negative in int64_t and so fails the p < 0 test.
      // The range check has to come before the casts, which would wrap 65537 to 1.
      int64_t p = e.get<int64_t>();
      if (p < 0 || p > 65535) return Fail(Error(where + ": bad port " + std::to_string(p)));
      out.push_back({static_cast<uint16_t>(p), static_cast<uint16_t>(p)});
      return {};
    }
    if (e.is_string()) return addText(e.get_ref<const std::string&>());
    return Fail(Error(where + ": expected a port, a range or a list"));
  };
  if (v.is_array()) {
    for (const auto& e : v)
      if (auto r = addOne(e); !r) return Fail(r.error());
  } else if (auto r = addOne(v); !r) {
    return Fail(r.error());
  }
  // Catches an empty list. Without this, rule.ports would be empty, which looks the same as a rule
  // with no port condition.
  if (out.empty()) return Fail(Error(where + ": no ports"));
  return out;
}

// Gathers the conditions first, then checks addresses and domains in loops that can report the
// index. Whether outbound_tag exists is left to ParseValue, since the outbounds are not visible
// from here.
Result<RuleConfig> parseRule(const json::Value& v, std::string where) {
  Fields f(v, where);
  if (!f.Ok()) return Fail(f.Err());
  RuleConfig rule;
  rule.where = where;
  std::string type = "field";
  CONFIG_TRY(f.String("type", type));
  if (type != "field") return Fail(f.Bad("type", "unknown rule type " + Quote(type)));
  // Comes before outboundTag is required, so a rule that names a balancer instead gets this
  // message and not one about a missing tag.
  if (f.Find("balancerTag")) return Fail(f.Bad("balancerTag", "balancers are not supported"));
  CONFIG_TRY(f.RequireString("outboundTag", rule.outbound_tag));
  CONFIG_TRY(f.StringList("inboundTag", rule.inbound_tags));
  CONFIG_TRY(f.StringList("ip", rule.ips));
  CONFIG_TRY(f.StringList("domain", rule.domains));
  CONFIG_TRY(f.StringList("domains", rule.domains));
  CONFIG_TRY(f.StringList("process", rule.processes));
  CONFIG_TRY(f.StringList("protocol", rule.protocols));
  if (const json::Value* pv = f.Find("port")) {
    auto ports = parsePorts(*pv, f.Path("port"));
    if (!ports) return Fail(ports.error());
    rule.ports = std::move(*ports);
  }
  if (const json::Value* nv = f.Find("network")) {
    std::vector<std::string> names;
    // A string may hold several names: "tcp,udp" is split and sets both flags. Anything else goes
    // to StringList, which also reports wrong types.
    if (nv->is_string()) {
      for (auto part : SplitComma(nv->get_ref<const std::string&>())) names.emplace_back(part);
    } else {
      CONFIG_TRY(f.StringList("network", names));
    }
    for (const auto& n : names) {
      std::string lower = ToLower(std::string(TrimSpace(n)));
      if (lower == "tcp") rule.tcp = true;
      else if (lower == "udp") rule.udp = true;
      else return Fail(f.Bad("network", "unknown network " + Quote(n)));
    }
  }
  for (size_t i = 0; i < rule.ips.size(); ++i) {
    const std::string& ip = rule.ips[i];
    // "geoip:" is 6 characters long, so a size of 6 means that no code follows, and "geoip:!"
    // lacks one too. Whether a given code exists is not checked here.
    if (ip.starts_with("geoip:")) {
      if (ip.size() == 6 || ip == "geoip:!") return Fail(f.Bad("ip[" + std::to_string(i) + "]", "empty geoip code"));
    } else if (!IsCidr(ip)) {
      return Fail(f.Bad("ip[" + std::to_string(i) + "]", "bad address " + Quote(ip)));
    }
  }
  for (size_t i = 0; i < rule.domains.size(); ++i) {
    const std::string& d = rule.domains[i];
    if (d.starts_with("ext:")) return Fail(f.Bad("domain[" + std::to_string(i) + "]", "external files are not supported"));
    // substr(7) drops "regexp:". Trying the pattern now makes a bad one a configuration error with
    // a location.
    if (d.starts_with("regexp:") && !IsValidRegex(d.substr(7)))
      return Fail(f.Bad("domain[" + std::to_string(i) + "]", "bad regular expression " + Quote(d.substr(7))));
  }
  // An empty list counts as no condition. A catch-all rule has to be spelled out, for example with
  // "network": "tcp,udp", which sets both flags and passes this test.
  if (rule.inbound_tags.empty() && rule.ports.empty() && !rule.tcp && !rule.udp && rule.ips.empty() &&
      rule.domains.empty() && rule.processes.empty() && rule.protocols.empty())
    return Fail(Error(where + ": a rule needs at least one condition"));
  return rule;
}

Result<RoutingConfig> parseRouting(const json::Value* v) {
  RoutingConfig routing;
  if (!v) return routing;
  Fields f(*v, "routing");
  if (!f.Ok()) return Fail(f.Err());
  std::string strategy = "AsIs", matcher = "hybrid";
  CONFIG_TRY(f.String("domainStrategy", strategy));
  CONFIG_TRY(f.String("domainMatcher", matcher));
  std::string lower = ToLower(strategy);
  if (lower == "asis") routing.domain_strategy = RoutingStrategy::kAsIs;
  else if (lower == "ipifnonmatch") routing.domain_strategy = RoutingStrategy::kIpIfNonMatch;
  else if (lower == "ipondemand") routing.domain_strategy = RoutingStrategy::kIpOnDemand;
  else return Fail(f.Bad("domainStrategy", "unknown strategy " + Quote(strategy)));
  // The matcher name is checked but not kept, so "hybrid" and "linear" give the same
  // RoutingConfig.
  if (ToLower(matcher) != "hybrid" && ToLower(matcher) != "linear")
    return Fail(f.Bad("domainMatcher", "unknown matcher " + Quote(matcher)));
  if (f.Find("balancers")) return Fail(f.Bad("balancers", "balancers are not supported"));
  if (const json::Value* rv = f.Find("rules")) {
    if (!rv->is_array()) return Fail(f.Bad("rules", "expected a list"));
    for (size_t i = 0; i < rv->size(); ++i) {
      auto rule = parseRule((*rv)[i], f.Path("rules") + "[" + std::to_string(i) + "]");
      if (!rule) return Fail(rule.error());
      routing.rules.push_back(std::move(*rule));
    }
  }
  return routing;
}

Result<DnsConfig> parseDns(const json::Value* v) {
  DnsConfig dns;
  if (!v) return dns;
  Fields f(*v, "dns");
  if (!f.Ok()) return Fail(f.Err());
  std::string strategy = "UseIP";
  CONFIG_TRY(f.String("queryStrategy", strategy));
  std::string lower = ToLower(strategy);
  if (lower == "useip") dns.query_strategy = QueryStrategy::kUseIp;
  else if (lower == "useipv4") dns.query_strategy = QueryStrategy::kUseIpv4;
  else if (lower == "useipv6") dns.query_strategy = QueryStrategy::kUseIpv6;
  else return Fail(f.Bad("queryStrategy", "unknown strategy " + Quote(strategy)));

  if (const json::Value* sv = f.Find("servers")) {
    if (!sv->is_array()) return Fail(f.Bad("servers", "expected a list"));
    for (size_t i = 0; i < sv->size(); ++i) {
      std::string where = f.Path("servers") + "[" + std::to_string(i) + "]";
      const json::Value& e = (*sv)[i];
      DnsServerConfig server;
      // A bare string keeps the default port 53, while an object may bring its own. Both forms
      // then go through the same address checks below.
      if (e.is_string()) {
        server.address = e.get<std::string>();
      } else if (e.is_object()) {
        // No Ok() test is needed, because is_object() has just held.
        Fields s(e, where);
        CONFIG_TRY(s.RequireString("address", server.address));
        CONFIG_TRY(s.Port("port", server.port));
        // An explicit 0 is treated like an absent port.
        if (server.port == 0) server.port = 53;
        if (s.Find("domains")) return Fail(s.Bad("domains", "per-domain resolvers are not supported"));
      } else {
        return Fail(Error(where + ": expected a string or an object"));
      }
      if (server.address.starts_with("udp://")) server.address = server.address.substr(6);
      // Stored in one spelling whatever the letter case in the document, so later code can compare
      // it exactly.
      if (ToLower(server.address) == "localhost") {
        server.address = "localhost";
      } else if (!IsIpLiteral(server.address)) {
        return Fail(Error(where + ": only plain UDP resolvers given by IP address are supported, not " +
                          Quote(server.address)));
      }
      dns.servers.push_back(std::move(server));
    }
  }
  if (const json::Value* hv = f.Find("hosts")) {
    if (!hv->is_object()) return Fail(f.Bad("hosts", "expected an object"));
    for (auto it = hv->begin(); it != hv->end(); ++it) {
      std::string where = f.Path("hosts") + "." + it.key();
      std::vector<std::string> ips;
      if (it->is_string()) {
        ips.push_back(it->get<std::string>());
      } else if (it->is_array()) {
        for (const auto& e : *it) {
          if (!e.is_string()) return Fail(Error(where + ": expected a list of addresses"));
          ips.push_back(e.get<std::string>());
        }
      } else {
        return Fail(Error(where + ": expected an address or a list of addresses"));
      }
      for (const auto& ip : ips)
        if (!IsIpLiteral(ip)) return Fail(Error(where + ": bad address " + Quote(ip)));
      // Lowered before the prefixes are tested, so "GeoSite:" is refused as well. A plain key
      // already means an exact name, so "full:" is cut off: "Full:A.test" is stored as "a.test",
      // while "domain:a.test" keeps its prefix.
      std::string key = ToLower(it.key());
      if (key.starts_with("geosite:") || key.starts_with("regexp:") || key.starts_with("keyword:"))
        return Fail(Error(where + ": only exact and \"domain:\" names are supported"));
      if (key.starts_with("full:")) key = key.substr(5);
      dns.hosts.emplace_back(key, std::move(ips));
    }
  }
  return dns;
}

}  // namespace

Result<Config> ParseValue(const json::Value& document) {
  Fields top(document, "");
  if (!top.Ok()) return Fail(Error("configuration: expected an object"));
  Config c;
  auto log = parseLog(top.Find("log"));
  if (!log) return Fail(log.error());
  c.log = *log;
  auto dns = parseDns(top.Find("dns"));
  if (!dns) return Fail(dns.error());
  c.dns = std::move(*dns);

  if (const json::Value* iv = top.Find("inbounds")) {
    if (!iv->is_array()) return Fail(Error("inbounds: expected a list"));
    for (size_t i = 0; i < iv->size(); ++i) {
      auto in = parseInbound((*iv)[i], "inbounds[" + std::to_string(i) + "]");
      if (!in) return Fail(in.error());
      c.inbounds.push_back(std::move(*in));
    }
  }
  if (const json::Value* ov = top.Find("outbounds")) {
    if (!ov->is_array()) return Fail(Error("outbounds: expected a list"));
    for (size_t i = 0; i < ov->size(); ++i) {
      auto out = parseOutbound((*ov)[i], "outbounds[" + std::to_string(i) + "]");
      if (!out) return Fail(out.error());
      c.outbounds.push_back(std::move(*out));
    }
  }
  if (c.outbounds.empty()) return Fail(Error("outbounds: at least one outbound is needed"));
  // Compares each tag with the earlier ones, so the error names the later of a pair: two "x" tags
  // at 0 and 1 fail at outbounds[1]. Untagged outbounds are skipped, so several may stand side by
  // side.
  for (size_t i = 0; i < c.outbounds.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (!c.outbounds[i].tag.empty() && c.outbounds[i].tag == c.outbounds[j].tag)
        return Fail(Error(c.outbounds[i].where + ".tag: duplicate tag " + Quote(c.outbounds[i].tag)));

  auto routing = parseRouting(top.Find("routing"));
  if (!routing) return Fail(routing.error());
  c.routing = std::move(*routing);
  // Needs the full list of outbounds, so it must stay after their loop. One unknown tag rejects
  // the whole document.
  for (const auto& rule : c.routing.rules) {
    bool known = std::any_of(c.outbounds.begin(), c.outbounds.end(),
                             [&](const OutboundConfig& o) { return o.tag == rule.outbound_tag; });
    if (!known) return Fail(Error(rule.where + ".outboundTag: no outbound tagged " + Quote(rule.outbound_tag)));
  }

  // The presence of the object is the switch and its contents are not read, so {} is enough.
  if (const json::Value* sv = top.Find("stats")) {
    if (!sv->is_object()) return Fail(Error("stats: expected an object"));
    c.stats = true;
  }
  if (const json::Value* pv = top.Find("policy")) {
    Fields policy(*pv, "policy");
    if (!policy.Ok()) return Fail(policy.Err());
    // The two flags are read without regard to c.stats and stay false unless this object sets
    // them.
    if (const json::Value* sys = policy.Find("system")) {
      Fields system(*sys, "policy.system");
      if (!system.Ok()) return Fail(system.Err());
      CONFIG_TRY(system.Bool("statsOutboundUplink", c.stats_uplink));
      CONFIG_TRY(system.Bool("statsOutboundDownlink", c.stats_downlink));
    }
  }
  return c;
}

Result<Config> Parse(std::string_view json_text) {
  auto v = json::Parse(json_text);
  if (!v) return Fail(v.error());
  return ParseValue(*v);
}

}  // namespace orlix::engine
