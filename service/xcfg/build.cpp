/*
 * Turns connect parameters and build options into the text of a JSON proxy configuration. Build
 * copies the caller's outbounds, tags and completes them, appends the fixed ones, then adds the
 * log, DNS, inbound and routing sections. The rules name outbounds by tag, so the tags set in
 * Build and those used by the rules must stay in step. The mode picks the inbounds and also
 * affects DNS, routing and interface binding.
 */
#include "service/xcfg/build.h"

#include <set>

#include <nlohmann/json.hpp>

#include "common/format.h"
#include "common/strings.h"

namespace orlix::xcfg {
namespace {

using json::Value;

// Any text other than exactly "proxy", an empty one included, means tunnel mode.
bool isTun(const ipc::ConnectParams& p) { return p.mode != "proxy"; }

// "streamSettings" > "sockopt" > "interface", creating the two objects where
// missing or not objects and keeping their other keys.
void bindInterface(Value& outbound, const std::string& name) {
  // operator[] inserts null for a missing key, so the is_object test covers both missing and
  // wrongly typed values.
  Value& stream = outbound["streamSettings"];
  if (!stream.is_object()) stream = Value::object();
  Value& sockopt = stream["sockopt"];
  if (!sockopt.is_object()) sockopt = Value::object();
  sockopt["interface"] = name;
}

// XUDP carries UDP of many sources over one connection; users that chose an
// encoding keep theirs.
void ensureXUDP(Value& outbound) {
  // The walk goes settings, vnext, users; an entry of unexpected shape is left as it is and raises
  // no error.
  auto protocol = outbound.find("protocol");
  if (protocol == outbound.end() || !protocol->is_string()) return;
  if (*protocol != "vless" && *protocol != "vmess") return;
  auto settings = outbound.find("settings");
  if (settings == outbound.end() || !settings->is_object()) return;
  auto vnext = settings->find("vnext");
  if (vnext == settings->end() || !vnext->is_array()) return;
  for (Value& server : *vnext) {
    if (!server.is_object()) continue;
    auto users = server.find("users");
    if (users == server.end() || !users->is_array()) continue;
    for (Value& user : *users) {
      // Only the key's presence counts, so even an empty packetEncoding is kept.
      if (user.is_object() && !user.contains("packetEncoding")) user["packetEncoding"] = "xudp";
    }
  }
}

Value sniffing() {
  // A braced list becomes an object only if every element is a pair starting with a string; the
  // three protocol names therefore form an array.
  return Value{{"enabled", true}, {"destOverride", {"http", "tls", "quic"}}, {"routeOnly", true}};
}

Value inbounds(bool tun) {
  if (tun) {
    return Value::array({Value{{"tag", "tun"},
                               {"protocol", "tun"},
                               {"port", 0},
                               {"settings", {{"name", kTunName}, {"MTU", 1500}}},
                               {"sniffing", sniffing()}}});
  }
  // Both listeners bind to loopback, so other machines cannot connect to them.
  return Value::array({Value{{"tag", "socks"},
                             {"protocol", "socks"},
                             {"listen", "127.0.0.1"},
                             {"port", 10808},
                             {"settings", {{"udp", true}, {"auth", "noauth"}}},
                             {"sniffing", sniffing()}},
                       Value{{"tag", "http"},
                             {"protocol", "http"},
                             {"listen", "127.0.0.1"},
                             {"port", 10809},
                             {"sniffing", sniffing()}}});
}

Value dns(const BuildOptions& options, const ipc::ConnectParams& params) {
  // In proxy mode ad_block has no effect on the choice of servers.
  Value servers = params.ad_block && isTun(params) ? Value::array({"94.140.14.14", "94.140.15.15"})
                                                   : Value::array({"1.1.1.1", "8.8.8.8"});
  Value hosts = Value::object();
  for (const auto& [name, addr] : options.Hosts) hosts[name] = addr;
  return Value{{"servers", servers}, {"queryStrategy", "UseIPv4"}, {"hosts", hosts}};
}

Value logSection(const BuildOptions& options) {
  Value log{{"loglevel", "warning"}, {"access", "none"}};
  if (!options.LogPath.empty()) log["error"] = options.LogPath;
  return log;
}

Value rule(std::initializer_list<std::pair<const char*, Value>> match, const char* outbound) {
  Value r{{"type", "field"}};
  for (const auto& [key, value] : match) r[key] = value;
  r["outboundTag"] = outbound;
  return r;
}

// The first matching rule wins, so the order is part of the behaviour. With mode "only", a listed
// app's UDP to port 443 meets the block before its proxy rule, while its TCP to a private address
// meets the proxy rule before the private one.
Value rules(const BuildOptions& options, const ipc::ConnectParams& params) {
  const bool tun = isTun(params);
  const std::vector<std::string> apps = processNames(params.split.apps);
  // A split mode whose list is empty after clean-up is ignored; otherwise "only" with no apps
  // would send everything direct through the last rule.
  const bool bypass = params.split.mode == "bypass" && !apps.empty();
  const bool only = params.split.mode == "only" && !apps.empty();
  Value list = Value::array();
  if (tun) list.push_back(rule({{"inboundTag", Value::array({"tun"})}, {"port", "53"}}, "dns-out"));
  // Ahead of the port blocks, so that UDP 443 to a server's own address is still let through.
  if (!options.ServerIPs.empty()) list.push_back(rule({{"ip", options.ServerIPs}}, "direct"));
  // Port 853 carries encrypted DNS, which would pass by the port 53 rule above; UDP 443 is QUIC,
  // for which browsers can use TCP instead.
  list.push_back(rule({{"port", "853"}, {"network", "tcp,udp"}}, "block"));
  list.push_back(rule({{"port", "443"}, {"network", "udp"}}, "block"));
  if (bypass) list.push_back(rule({{"process", apps}}, "direct"));
  if (only) list.push_back(rule({{"process", apps}}, "proxy"));
  list.push_back(rule({{"ip", Value::array({"geoip:private"})}}, "direct"));
  if (params.ru_direct) {
    list.push_back(
        rule({{"domain", Value::array({"geosite:category-ru", "domain:ru", "domain:su", "domain:xn--p1ai"})}},
             "direct"));
    list.push_back(rule({{"ip", Value::array({"geoip:ru"})}}, "direct"));
  }
  // Unmatched traffic would go to the first outbound, the proxy, so "only" needs this catch-all
  // for the apps not listed.
  if (only) list.push_back(rule({{"network", "tcp,udp"}}, "direct"));
  return list;
}

// The last element of a slash-separated path, as Go's path.Base has it.
std::string baseName(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // A path of slashes alone has shrunk to "/" by now and is returned as such.
  size_t slash = p.rfind('/');
  if (slash != std::string::npos && p.size() > 1) p = p.substr(slash + 1);
  return p;
}

}  // namespace

// Reduces paths or names to lower-case program names in order of first appearance:
// "C:\Apps\Foo.EXE" and "foo" both become "foo.exe", which is listed once.
std::vector<std::string> processNames(const std::vector<std::string>& apps) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& app : apps) {
    std::string name(TrimSpace(app));
    if (name.empty()) continue;
    for (char& c : name)
      if (c == '\\') c = '/';
    name = ToLower(baseName(name));
    // A path of separators or dots names no program; matching it is pointless.
    if (name == "/" || name == "." || name == "..") continue;
    // The length test comes first because size() - 4 would wrap around for shorter names.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".exe") != 0) name += ".exe";
    if (seen.insert(name).second) out.push_back(name);
  }
  return out;
}

Result<std::string> Build(const BuildOptions& options, const ipc::ConnectParams& params) {
  if (params.outbounds.empty()) return Fail("no server outbounds");
  const bool tun = isTun(params);
  // In tunnel mode the outbounds' own connections could be routed back into the tunnel, hence the
  // binding to an interface; with an empty name they stay unbound.
  const bool bind = tun && !options.Interface.empty();

  Value outbounds = Value::array();
  for (size_t i = 0; i < params.outbounds.size(); ++i) {
    Value ob = params.outbounds[i];
    if (!ob.is_object()) return Fail(Errorf("outbound %d: %w", i, Error("expected a JSON object")));
    // The first outbound's own tag is overwritten because the rules refer to "proxy". Later ones
    // keep theirs, and an untagged third becomes "proxy-2".
    if (i == 0) {
      ob["tag"] = "proxy";
    } else if (!ob.contains("tag")) {
      ob["tag"] = Sprintf("proxy-%d", i);
    }
    ensureXUDP(ob);
    if (bind) bindInterface(ob, options.Interface);
    outbounds.push_back(std::move(ob));
  }
  // The fixed outbounds follow the servers so that the proxy stays first and thus the default.
  Value direct{{"tag", "direct"}, {"protocol", "freedom"}, {"settings", {{"domainStrategy", "UseIPv4"}}}};
  if (bind) bindInterface(direct, options.Interface);
  outbounds.push_back(std::move(direct));
  outbounds.push_back(Value{{"tag", "block"}, {"protocol", "blackhole"}});
  outbounds.push_back(Value{{"tag", "dns-out"}, {"protocol", "dns"}});

  Value doc = Value::object();
  doc["log"] = logSection(options);
  doc["dns"] = dns(options, params);
  doc["inbounds"] = inbounds(tun);
  doc["outbounds"] = std::move(outbounds);
  // With IPIfNonMatch a domain that no rule matched is resolved and the rules are tried again with
  // its address, which lets the geoip rules apply to domains.
  doc["routing"] = Value{{"domainStrategy", "IPIfNonMatch"}, {"domainMatcher", "hybrid"}, {"rules", rules(options, params)}};
  doc["stats"] = Value::object();
  doc["policy"] = Value{{"system", {{"statsOutboundUplink", true}, {"statsOutboundDownlink", true}}}};

  // The sorted-map flavour of the document puts every object's keys in order.
  nlohmann::json sorted = doc;
  // Invalid UTF-8 in a string is replaced; the default handler would throw.
  return sorted.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orlix::xcfg
