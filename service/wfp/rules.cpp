/*
 * Builds the filter set and hands it to the engine one filter at a time. The provider and sublayer
 * must be registered first, because each filter added here names both keys; the steps then turn
 * condition tables into definitions, which addFilters completes with keys, action and weight. All
 * filters share one sublayer, where the heaviest matching filter decides, so the caller's weights
 * settle which permits beat which blocks. Conditions on the same field are alternatives while
 * different fields must all match, a rule the DNS, server and DHCPv6 tables rely on.
 */
#include "service/wfp/rules.h"

#include "common/format.h"
#include "service/wfp/helpers.h"

namespace orlix::wfp {
namespace {

using net::IpAddr;

// Names of one group's filters on the four ALE layers, in the order
// outbound IPv4, inbound IPv4, outbound IPv6, inbound IPv6.
struct FourNames {
  const char* names[4];
};

// Entry i belongs to names[i] of the tables below, so the two orders must change together or
// filters get the name of another direction or family.
constexpr Guid kFourLayers[4] = {layer::kAleAuthConnectV4, layer::kAleAuthRecvAcceptV4, layer::kAleAuthConnectV6,
                                 layer::kAleAuthRecvAcceptV6};

constexpr FourNames kServiceNames = {{"Permit unrestricted outbound traffic for WireGuard service (IPv4)",
                                      "Permit unrestricted inbound traffic for WireGuard service (IPv4)",
                                      "Permit unrestricted outbound traffic for WireGuard service (IPv6)",
                                      "Permit unrestricted inbound traffic for WireGuard service (IPv6)"}};
constexpr FourNames kDnsBlockNames = {{"Block DNS outbound (IPv4)", "Block DNS inbound (IPv4)",
                                       "Block DNS outbound (IPv6)", "Block DNS inbound (IPv6)"}};
constexpr FourNames kLoopbackNames = {{"Permit outbound on loopback (IPv4)", "Permit inbound on loopback (IPv4)",
                                       "Permit outbound on loopback (IPv6)", "Permit inbound on loopback (IPv6)"}};
constexpr FourNames kTunNames = {{"Permit outbound IPv4 traffic on TUN", "Permit inbound IPv4 traffic on TUN",
                                  "Permit outbound IPv6 traffic on TUN", "Permit inbound IPv6 traffic on TUN"}};
constexpr FourNames kBlockAllNames = {{"Block all outbound (IPv4)", "Block all inbound (IPv4)",
                                       "Block all outbound (IPv6)", "Block all inbound (IPv6)"}};

constexpr uint8_t kUdp = 17;
constexpr uint8_t kTcp = 6;
constexpr uint8_t kIcmpV6 = 58;

// The text must be a valid address, since the parse result is dereferenced without a check;
// callers pass literals.
std::array<uint8_t, 16> V6(std::string_view text) { return IpAddr::Parse(text)->Bytes16(); }

Condition Eq(const Guid& field, Value v) { return Condition{field, MatchType::kEqual, std::move(v)}; }
// A prefix of 10 bits covers fe80:: up to febf:ffff:..., the whole link-local range.
Condition LinkLocal(const Guid& field) { return Eq(field, Value::V6AddrMask(V6("fe80::"), 10)); }

// Repeats one condition list on the four layers, so it suits only conditions that mean the same
// for IPv4 and IPv6; addresses need separate lists per family.
std::vector<filterDefinition> fourLayers(const FourNames& names, const std::vector<Condition>& conditions) {
  std::vector<filterDefinition> defs;
  for (int i = 0; i < 4; ++i) defs.push_back({{names.names[i], ""}, conditions, kFourLayers[i]});
  return defs;
}

// Stops at the first filter the engine refuses. Filters added before it stay in the transaction,
// and their identifiers in ctx.added, so the caller has to abort to undo them. An empty list
// succeeds and adds nothing.
Result<void> addFilters(const RuleContext& ctx, std::span<const filterDefinition> defs, Action action,
                        uint8_t weight, uint32_t flags = 0) {
  for (const auto& def : defs) {
    Filter f;
    f.display = def.displayData;
    f.flags = flags;
    f.provider_key = ctx.base.provider;
    f.layer = def.layer;
    f.sublayer = ctx.base.filters;
    f.weight = FilterWeight(weight);
    f.conditions = def.conditions;
    f.action = action;
    auto id = ctx.api.FilterAdd(ctx.engine, f);
    if (!id) return Fail(WrapErr(id.error()));
    if (ctx.added) ctx.added->push_back(*id);
  }
  return {};
}

// Reads as remote port 53 and (UDP or TCP), because the two protocol conditions share a field.
std::vector<Condition> dnsConditions() {
  return {Eq(field::kIpRemotePort, Value::Uint16(53)), Eq(field::kIpProtocol, Value::Uint8(kUdp)),
          Eq(field::kIpProtocol, Value::Uint8(kTcp))};
}

// Matches ICMPv6 messages of one type with code 0; conditions in extra narrow the match further,
// for example to a link-local sender.
filterDefinition ndp(const char* name, const Guid& layer, uint16_t type, std::vector<Condition> extra = {}) {
  std::vector<Condition> c = {Eq(field::kIpProtocol, Value::Uint8(kIcmpV6)), Eq(field::kIcmpType, Value::Uint16(type)),
                              Eq(field::kIcmpCode, Value::Uint16(0))};
  for (auto& e : extra) c.push_back(std::move(e));
  return {{name, ""}, std::move(c), layer};
}

}  // namespace

// Both keys are generated before the engine is touched, so a failing generator leaves nothing
// registered. The provider goes in before the sublayer, which refers to it by key.
Result<BaseObjects> registerBaseObjects(Api& api, EngineHandle engine) {
  BaseObjects base;
  auto provider = NewGuid();
  if (!provider) return Fail(WrapErr(provider.error()));
  auto filters = NewGuid();
  if (!filters) return Fail(WrapErr(filters.error()));
  base.provider = *provider;
  base.filters = *filters;

  Provider p;
  p.key = base.provider;
  p.display = {"ORLIX.net", "ORLIX.net provider"};
  if (auto r = api.ProviderAdd(engine, p); !r) return Fail(WrapErr(r.error()));

  Sublayer s;
  s.key = base.filters;
  s.display = {"ORLIX.net filters", "Permissive and blocking filters"};
  s.provider_key = base.provider;
  // The largest 16-bit weight, which places this sublayer ahead of lighter ones when the system
  // arbitrates.
  s.weight = 0xFFFF;
  if (auto r = api.SubLayerAdd(engine, s); !r) return Fail(WrapErr(r.error()));
  return base;
}

// Path, application identifier and descriptor are all fetched before the first filter is added.
// The filters need both the executable and the SID to match, so another program under the same
// account, or the same file run under another, gets no permit from them.
Result<void> permitWireGuardService(const RuleContext& ctx, Identity& identity, uint8_t weight) {
  auto path = identity.ExecutablePath();
  if (!path) return Fail(WrapErr(path.error()));
  auto app_id = ctx.api.GetAppIdFromFileName(*path);
  if (!app_id) return Fail(WrapErr(app_id.error()));
  auto sd = identity.ServiceSecurityDescriptor();
  if (!sd) return Fail(WrapErr(sd.error()));
  auto defs = fourLayers(kServiceNames, {Eq(field::kAleAppId, Value::ByteBlob(std::move(*app_id))),
                                         Eq(field::kAleUserId, Value::SecurityDescriptor(std::move(*sd)))});
  // Clearing the action right makes this a hard permit, which a block in a lower-weight sublayer
  // does not normally override.
  return addFilters(ctx, defs, Action::kPermit, weight, kFilterFlagClearActionRight);
}

Result<void> blockDNS(const RuleContext& ctx, std::span<const IpAddr> servers, uint8_t allowWeight,
                      uint8_t denyWeight) {
  // Equal weights are refused too, since the order of an allow and a block of the same weight
  // would then be open: 15 over 14 passes, 14 over 14 does not.
  if (allowWeight <= denyWeight) return Fail("The allow weight must be greater than the deny weight");
  if (auto r = addFilters(ctx, fourLayers(kDnsBlockNames, dnsConditions()), Action::kBlock, denyWeight); !r) return r;

  std::vector<Condition> allow4 = dnsConditions(), allow6 = dnsConditions();
  for (const IpAddr& a : servers) {
    if (!a.Valid()) continue;
    IpAddr u = a.Unmap();
    if (u.Is4())
      allow4.push_back(Eq(field::kIpRemoteAddress, Value::Uint32(u.V4Number())));
    else
      allow6.push_back(Eq(field::kIpRemoteAddress, Value::ByteArray16(u.Bytes16())));
  }
  // The lists start with the three DNS conditions, so a list longer than that holds at least one
  // server. Without this test, a family with no servers would get a permit for DNS to any address,
  // undoing the block.
  const size_t base = dnsConditions().size();
  if (allow4.size() > base) {
    filterDefinition defs[] = {{{"Allow DNS outbound (IPv4)", ""}, allow4, layer::kAleAuthConnectV4},
                               {{"Allow DNS inbound (IPv4)", ""}, allow4, layer::kAleAuthRecvAcceptV4}};
    if (auto r = addFilters(ctx, defs, Action::kPermit, allowWeight); !r) return r;
  }
  if (allow6.size() > base) {
    filterDefinition defs[] = {{{"Allow DNS outbound (IPv6)", ""}, allow6, layer::kAleAuthConnectV6},
                               {{"Allow DNS inbound (IPv6)", ""}, allow6, layer::kAleAuthRecvAcceptV6}};
    if (auto r = addFilters(ctx, defs, Action::kPermit, allowWeight); !r) return r;
  }
  return {};
}

Result<void> permitLoopback(const RuleContext& ctx, uint8_t weight) {
  // Tests one bit and ignores the rest, so a connection with further flags set still matches;
  // plain equality would miss it.
  Condition loopback{field::kFlags, MatchType::kFlagsAllSet, Value::Uint32(kConditionFlagIsLoopback)};
  return addFilters(ctx, fourLayers(kLoopbackNames, {loopback}), Action::kPermit, weight);
}

Result<void> permitTunInterface(const RuleContext& ctx, uint64_t tunLuid, uint8_t weight) {
  // The LUID names the interface itself and not an address, so one condition serves both families.
  return addFilters(ctx, fourLayers(kTunNames, {Eq(field::kIpLocalInterface, Value::Uint64(tunLuid))}),
                    Action::kPermit, weight);
}

Result<void> permitServers(const RuleContext& ctx, std::span<const IpAddr> servers, uint8_t weight) {
  std::vector<Condition> to4, to6;
  for (const IpAddr& a : servers) {
    if (!a.Valid() || a.IsUnspecified()) continue;
    IpAddr u = a.Unmap();
    if (u.Is4())
      to4.push_back(Eq(field::kIpRemoteAddress, Value::Uint32(u.V4Number())));
    else
      to6.push_back(Eq(field::kIpRemoteAddress, Value::ByteArray16(u.Bytes16())));
  }
  // A family with no usable server must get no definition: a filter with an empty condition list
  // would match all traffic on its layer.
  std::vector<filterDefinition> defs;
  if (!to4.empty()) {
    defs.push_back({{"Permit outbound traffic to the servers (IPv4)", ""}, to4, layer::kAleAuthConnectV4});
    defs.push_back({{"Permit inbound traffic from the servers (IPv4)", ""}, to4, layer::kAleAuthRecvAcceptV4});
  }
  if (!to6.empty()) {
    defs.push_back({{"Permit outbound traffic to the servers (IPv6)", ""}, to6, layer::kAleAuthConnectV6});
    defs.push_back({{"Permit inbound traffic from the servers (IPv6)", ""}, to6, layer::kAleAuthRecvAcceptV6});
  }
  return addFilters(ctx, defs, Action::kPermit, weight);
}

Result<void> permitDHCPIPv4(const RuleContext& ctx, uint8_t weight) {
  const std::vector<Condition> ports = {Eq(field::kIpProtocol, Value::Uint8(kUdp)),
                                        Eq(field::kIpLocalPort, Value::Uint16(68)),
                                        Eq(field::kIpRemotePort, Value::Uint16(67))};
  std::vector<Condition> request = ports;
  request.push_back(Eq(field::kIpRemoteAddress, Value::Uint32(0xFFFFFFFF)));
  filterDefinition defs[] = {{{"Permit outbound DHCP request (IPv4)", ""}, request, layer::kAleAuthConnectV4},
                             {{"Permit inbound DHCP response (IPv4)", ""}, ports, layer::kAleAuthRecvAcceptV4}};
  return addFilters(ctx, defs, Action::kPermit, weight);
}

Result<void> permitDHCPIPv6(const RuleContext& ctx, uint8_t weight) {
  // The request may go to either multicast group, ff02::1:2 for relays and servers on the link or
  // ff05::1:3 for servers in the site. The response comes from a link-local unicast address, so
  // the inbound filter checks that range instead.
  filterDefinition defs[] = {
      {{"Permit outbound DHCP request (IPv6)", ""},
       {Eq(field::kIpProtocol, Value::Uint8(kUdp)), Eq(field::kIpRemoteAddress, Value::ByteArray16(V6("ff02::1:2"))),
        Eq(field::kIpRemoteAddress, Value::ByteArray16(V6("ff05::1:3"))),
        Eq(field::kIpRemotePort, Value::Uint16(547)), LinkLocal(field::kIpLocalAddress),
        Eq(field::kIpLocalPort, Value::Uint16(546))},
       layer::kAleAuthConnectV6},
      {{"Permit inbound DHCP response (IPv6)", ""},
       {Eq(field::kIpProtocol, Value::Uint8(kUdp)), LinkLocal(field::kIpRemoteAddress),
        Eq(field::kIpRemotePort, Value::Uint16(547)), LinkLocal(field::kIpLocalAddress),
        Eq(field::kIpLocalPort, Value::Uint16(546))},
       layer::kAleAuthRecvAcceptV6},
  };
  return addFilters(ctx, defs, Action::kPermit, weight);
}

// Types 133 to 137 are router solicitation, router advertisement, neighbour solicitation,
// neighbour advertisement and redirect. A host sends the first to the all-routers group ff02::2
// and only receives the second and the last, here from link-local senders. Neighbour messages pass
// both ways without an address limit, because they also run between other unicast addresses.
Result<void> permitNdp(const RuleContext& ctx, uint8_t weight) {
  const Guid& out = layer::kAleAuthConnectV6;
  const Guid& in = layer::kAleAuthRecvAcceptV6;
  std::vector<filterDefinition> defs = {
      ndp("Permit NDP type 133", out, 133, {Eq(field::kIpRemoteAddress, Value::ByteArray16(V6("ff02::2")))}),
      ndp("Permit NDP type 134", in, 134, {LinkLocal(field::kIpRemoteAddress)}),
      ndp("Permit NDP type 135", out, 135),
      ndp("Permit NDP type 135", in, 135),
      ndp("Permit NDP type 136", out, 136),
      ndp("Permit NDP type 136", in, 136),
      ndp("Permit NDP type 137", in, 137, {LinkLocal(field::kIpRemoteAddress)}),
  };
  return addFilters(ctx, defs, Action::kPermit, weight);
}

// With no conditions these filters match everything on the four layers, so their weight must lie
// below that of each permit meant to survive.
Result<void> blockAll(const RuleContext& ctx, uint8_t weight) {
  return addFilters(ctx, fourLayers(kBlockAllNames, {}), Action::kBlock, weight);
}

}  // namespace orlix::wfp
