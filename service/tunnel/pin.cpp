/*
 * Turns the server host names in outbounds into addresses and collects those addresses. PinServers
 * copies each outbound and passes its server lists to pinList, which edits the copy in place and
 * calls Resolve for each host. The build options are input and output at once: a host entry
 * already there is the fallback when Resolve finds nothing, and a successful lookup overwrites it.
 */
#include "service/tunnel/pin.h"

#include "common/format.h"
#include "common/log.h"
#include "common/net/ip.h"

namespace orlix::tunnel {

std::vector<std::string> Resolve(net::Resolver& resolver, std::string_view host) {
  if (auto literal = net::IpAddr::Parse(host)) return {literal->String()};
  auto found = resolver.Lookup(host);
  if (!found) return {};
  std::vector<std::string> out;
  for (const std::string& text : *found) {
    auto a = net::IpAddr::Parse(text);
    if (!a) continue;
    net::IpAddr v4 = a->Unmap();
    if (v4.Is4()) out.push_back(v4.String());
  }
  return out;
}

namespace {

Result<void> pinList(net::Resolver& resolver, json::Value& list, xcfg::BuildOptions& options) {
  // A list or entry of an unexpected shape is passed over unchanged, not treated as an error.
  if (!list.is_array()) return {};
  for (json::Value& server : list) {
    if (!server.is_object()) continue;
    auto address = server.find("address");
    if (address == server.end() || !address->is_string()) continue;
    const std::string host = address->get<std::string>();
    if (host.empty()) continue;
    auto found = Resolve(resolver, host);
    if (found.empty()) {
      auto known = options.Hosts.find(host);
      if (known == options.Hosts.end()) return Fail(Errorf("cannot resolve server %s", host));
      log::Printf("cannot resolve server %s, keeping %s", host, known->second);
      found = {known->second};
    }
    const std::string& first = found.front();
    // A literal stays as written; only names are replaced and recorded.
    if (!net::IpAddr::Parse(host) && first != host) {
      options.Hosts[host] = first;
      *address = first;
    }
    options.ServerIPs.push_back(first);
  }
  return {};
}

}  // namespace

// The input stays untouched, but after a failure `options` keeps what earlier servers added.
Result<std::vector<json::Value>> PinServers(net::Resolver& resolver, const std::vector<json::Value>& outbounds,
                                            xcfg::BuildOptions& options) {
  std::vector<json::Value> out;
  out.reserve(outbounds.size());
  for (const json::Value& original : outbounds) {
    if (!original.is_object()) return Fail("expected a JSON object");
    json::Value ob = original;
    auto settings = ob.find("settings");
    if (settings != ob.end() && settings->is_object()) {
      for (const char* key : {"vnext", "servers"}) {
        auto list = settings->find(key);
        if (list == settings->end()) continue;
        if (auto r = pinList(resolver, *list, options); !r) return Fail(r.error());
      }
    }
    out.push_back(std::move(ob));
  }
  return out;
}

}  // namespace orlix::tunnel
