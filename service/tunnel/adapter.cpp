/*
 * Gives the TUN interface its addresses, routes, metric, MTU and DNS through NetIf, and takes them
 * away again. A caller first waits for the adapter to appear and then passes its id to
 * ConfigureAdapter, which runs whole rounds until one succeeds or time is up. A round can start
 * over on top of a half-finished one because addresses and routes that already exist count as
 * done. IPv4 addressing, IPv4 routes and DNS decide whether a round succeeds; IPv6 and the
 * interface rows are best effort.
 */
#include "service/tunnel/adapter.h"

#include <chrono>

#include "common/format.h"
#include "common/log.h"

namespace orlix::tunnel {
namespace {

using namespace std::chrono_literals;

// A /30 spans four addresses, here .0 to .3, which leaves .1 for the adapter and .2 as the one
// other host.
const net::Prefix kAddressV4 = *net::Prefix::Parse("10.211.73.1/30");
const net::Prefix kAddressV6 = *net::Prefix::Parse("fd73:7e5f:4e58::1/126");
// The same address as kFallbackV4. It lies inside the adapter's subnet, so queries to it go into
// the tunnel.
const net::IpAddr kDnsServer = *net::IpAddr::Parse("10.211.73.2");
// Two /1 halves cover the whole address space and are more specific than a /0 route, so they win
// over the physical default route whatever its metric is.
const net::Prefix kRoutesV4[] = {*net::Prefix::Parse("0.0.0.0/1"), *net::Prefix::Parse("128.0.0.0/1")};
const net::Prefix kRoutesV6[] = {*net::Prefix::Parse("::/1"), *net::Prefix::Parse("8000::/1")};
// An unspecified next hop marks the route as on-link.
const net::IpAddr kOnLinkV4 = *net::IpAddr::Parse("0.0.0.0");
const net::IpAddr kOnLinkV6 = *net::IpAddr::Parse("::");
// The other host of each point-to-point subnet.
const net::IpAddr kFallbackV4 = *net::IpAddr::Parse("10.211.73.2");
const net::IpAddr kFallbackV6 = *net::IpAddr::Parse("fd73:7e5f:4e58::2");
constexpr uint32_t kMtu = 1500;

std::chrono::nanoseconds Since(Clock& clock, SysTime start) { return clock.Now() - start; }

// Leaves exactly `want` on the adapter for its family. An address that is
// already there stays, so a repeated round does not restart its duplicate
// address detection.
Result<void> setAddress(NetIf& net, InterfaceId id, const net::Prefix& want) {
  // The list covers the whole family across interfaces, so entries of other adapters are skipped
  // by id below.
  auto existing = net.UnicastAddresses(want.addr.family());
  if (!existing) return Fail(existing.error());
  bool present = false;
  for (const auto& a : *existing) {
    if (a.interface_id != id) continue;
    if (a.address == want) {
      present = true;
      continue;
    }
    if (auto r = net.DeleteAddress(id, a.address); !r) return r;
  }
  if (present) return {};
  // An address that turns up between the listing and this call is as good as one added here.
  if (auto r = net.AddAddress(id, want); !r && FindKind(r.error()) != kExistsKind) return r;
  return {};
}

void flushAddresses(NetIf& net, net::Family family, InterfaceId id) {
  auto existing = net.UnicastAddresses(family);
  if (!existing) return;
  for (const auto& a : *existing)
    if (a.interface_id == id) (void)net.DeleteAddress(id, a.address);
}

// A route left by an earlier round or run counts as success, which is what makes repeating a round
// harmless.
Result<void> addRouteOnce(NetIf& net, InterfaceId id, const net::Prefix& prefix, const net::IpAddr& next_hop) {
  auto r = net.AddRoute(Route{id, prefix, next_hop, 0});
  if (!r && FindKind(r.error()) == kExistsKind) return {};
  return r;
}

// On-link first; some systems want a next hop inside the subnet instead.
Result<void> addRoute(NetIf& net, InterfaceId id, const net::Prefix& prefix, const net::IpAddr& on_link,
                      const net::IpAddr& fallback) {
  auto first = addRouteOnce(net, id, prefix, on_link);
  if (first) return {};
  log::Printf("route %s on-link: %v, trying via %s", prefix.String(), first.error(), fallback.String());
  auto second = addRouteOnce(net, id, prefix, fallback);
  if (second) return {};
  // Both attempts are reported, since the on-link error alone would hide why the fallback was
  // refused too.
  return Fail(Errorf("%v; via %s: %w", first.error(), fallback.String(), second.error()));
}

Result<void> configureOnce(NetIf& net, InterfaceId id) {
  if (auto r = setAddress(net, id, kAddressV4); !r) return Fail(Errorf("address: %w", r.error()));
  (void)setAddress(net, id, kAddressV6);
  for (const net::Prefix& p : kRoutesV4) {
    if (auto r = addRoute(net, id, p, kOnLinkV4, kFallbackV4); !r)
      return Fail(Errorf("routes: %s: %w", p.String(), r.error()));
  }
  for (const net::Prefix& p : kRoutesV6) (void)addRoute(net, id, p, kOnLinkV6, kFallbackV6);
  for (net::Family f : {net::Family::kV4, net::Family::kV6}) {
    auto row = net.GetIpInterface(f, id);
    // An adapter without this family has no row to change, and that does not fail the round.
    if (!row) continue;
    row->metric = 0;  // ahead of every physical interface where the system compares interfaces
    row->mtu = kMtu;
    (void)net.SetIpInterface(f, id, *row);
  }
  if (auto r = net.SetDns(net::Family::kV4, id, {kDnsServer}, {}); !r) return Fail(Errorf("dns: %w", r.error()));
  return {};
}

}  // namespace

Result<InterfaceId> AdapterId(NetIf& net) { return net.AdapterNamed(kAdapterName); }

// The deadline is tested after the lookup, so a try made exactly 5 s after the start can still
// succeed.
Result<InterfaceId> WaitForAdapter(NetIf& net, Clock& clock) {
  const SysTime start = clock.Now();
  for (;;) {
    auto id = AdapterId(net);
    if (id && net.GetIpInterface(net::Family::kV4, *id)) return id;
    if (Since(clock, start) >= 5s) return Fail("TUN adapter did not appear");
    clock.Sleep(100ms);
  }
}

Result<void> ConfigureAdapter(NetIf& net, Clock& clock, InterfaceId id) {
  const SysTime start = clock.Now();
  for (;;) {
    auto r = configureOnce(net, id);
    // The last round's own result is returned. With rounds that take no time, failures run at 0,
    // 300, ... 10200 ms, because 9900 ms is still below the limit.
    if (r || Since(clock, start) >= 10s) return r;
    clock.Sleep(300ms);
  }
}

void ClearAdapter(NetIf& net, InterfaceId id) {
  // Nothing records which next hop a route ended up with, so both variants are deleted and the one
  // that is absent just fails unnoticed.
  for (const net::Prefix& p : kRoutesV4) {
    (void)net.DeleteRoute(Route{id, p, kOnLinkV4, 0});
    (void)net.DeleteRoute(Route{id, p, kFallbackV4, 0});
  }
  for (const net::Prefix& p : kRoutesV6) {
    (void)net.DeleteRoute(Route{id, p, kOnLinkV6, 0});
    (void)net.DeleteRoute(Route{id, p, kFallbackV6, 0});
  }
  for (net::Family f : {net::Family::kV4, net::Family::kV6}) {
    (void)net.SetDns(f, id, {}, {});
    // Removes whatever addresses the interface holds in this family, not just the two set by
    // configureOnce.
    flushAddresses(net, f, id);
  }
}

void LogAdapterState(NetIf& net, InterfaceId id) {
  if (auto info = net.Interface(id); !info) {
    log::Printf("tun state: %v", info.error());
  } else {
    log::Printf("tun state: oper=%d admin=%d media=%d alias=%q", info->oper_status, info->admin_status,
                info->media_connect_state, info->alias);
  }
  auto addresses = net.UnicastAddresses(std::nullopt);
  if (addresses) {
    for (const auto& a : *addresses)
      if (a.interface_id == id) log::Printf("tun addr: %s dad=%d", a.address.addr.String(), a.dad_state);
  }
  if (auto routes = net.Routes(std::nullopt)) {
    for (const auto& r : *routes)
      if (r.interface_id == id) log::Printf("tun route: %s via %s", r.destination.String(), r.next_hop.String());
  }
  if (addresses) {
    const net::Prefix subnet = kAddressV4.Masked();
    for (const auto& a : *addresses) {
      if (a.interface_id == id || !subnet.Contains(a.address.addr)) continue;
      auto alias = net.Alias(a.interface_id);
      log::Printf("subnet clash: %s on %q", a.address.addr.String(), alias ? *alias : std::string());
    }
  }
}

}  // namespace orlix::tunnel
