/*
 * Keeps interfaces, addresses, routes and DNS settings in memory and answers the network interface
 * calls from them with Windows error codes. One mutex guards the state, and the operations that
 * can be made to fail first count the call and look for a scripted failure. Route changes go into
 * a queue that a delivery thread empties, calling subscribers without the mutex so that they may
 * call back into the network. Tests set the scene, script failures and read results through
 * separate methods that neither count as calls nor use up failures.
 */
#include "service/tunnel/netif_sim.h"

#include <algorithm>

#include "common/format.h"

namespace orlix::tunnel {
namespace {

// Index of a family in the two-element rows, dns and domains of an interface.
int Slot(net::Family f) { return f == net::Family::kV4 ? 0 : 1; }

bool Matches(std::optional<net::Family> want, const net::IpAddr& a) { return !want || a.family() == *want; }

}  // namespace

// Pairs a code with its system wording; an unlisted one such as 1450 reads "Windows error 1450".
Error SimError(long code) {
  switch (code) {
    case 2: return IpHelperError("The system cannot find the file specified", code);
    case 5: return IpHelperError("Access is denied", code);
    case 87: return IpHelperError("The parameter is incorrect", code);
    case 1168: return IpHelperError("Element not found", code);
    case 5010: return IpHelperError("The object already exists", code);
    default: return IpHelperError(Sprintf("Windows error %d", code), code);
  }
}

// Holds a reference to the network, so it must be destroyed before the network is.
class SimNetwork::Subscription final : public RouteSubscription {
 public:
  Subscription(SimNetwork& net, uint64_t id) : net_(net), id_(id) {}
  ~Subscription() override { net_.unsubscribe(id_); }

 private:
  SimNetwork& net_;
  uint64_t id_;
};

// The thread may run at once, so whatever deliverLoop uses must be constructed before delivery_.
SimNetwork::SimNetwork() : delivery_([this] { deliverLoop(); }) {}

SimNetwork::~SimNetwork() {
  {
    // Setting the flag under the mutex keeps the loop from missing the wake-up between its test
    // and its sleep. Notifications still queued are dropped.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  delivery_.join();
}

// Hands out one notification at a time, in queue order. The entry stays at the front until every
// subscriber has been served, which is how WaitForNotifications knows that work is left.
void SimNetwork::deliverLoop() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    RouteNotification n = queue_.front();
    // Callbacks may add or remove subscribers while the mutex is released, which could invalidate
    // an iterator; so the ids are listed first and each is looked up again before its call.
    std::vector<uint64_t> ids;
    for (const auto& [id, fn] : subscribers_) ids.push_back(id);
    for (uint64_t id : ids) {
      auto it = subscribers_.find(id);
      if (it == subscribers_.end()) continue;
      // The copy keeps the function alive if its entry is erased during the call. Setting
      // delivering_ before unlocking makes unsubscribe wait for the call to end; 0 stands for no
      // delivery, so no subscriber may have id 0.
      auto fn = it->second;
      delivering_ = id;
      lock.unlock();
      fn(n);
      lock.lock();
      delivering_ = 0;
      cv_.notify_all();
    }
    queue_.pop_front();
    cv_.notify_all();
  }
}

// Erasing first stops further calls, then the wait covers one that has already begun. On return
// the callback is not running and will not run again.
void SimNetwork::unsubscribe(uint64_t id) {
  std::unique_lock lock(mu_);
  subscribers_.erase(id);
  cv_.wait(lock, [&] { return delivering_ != id; });
}

// Must not be called from a callback: the notification being delivered is still in the queue, so
// the wait would not end.
void SimNetwork::WaitForNotifications() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return queue_.empty() && delivering_ == 0; });
}

// The caller holds mu_. With no subscribers the change is not queued, so someone who subscribes
// later does not receive it.
void SimNetwork::notifyLocked(RouteChange change, const Route& route) {
  if (subscribers_.empty()) return;
  queue_.push_back(RouteNotification{change, route});
  cv_.notify_all();
}

// Calling it again for an id replaces the setup and both rows but leaves its DNS settings. The
// IPv6 row is filled even without IPv6; the methods that read it check has_v6.
void SimNetwork::AddInterface(const InterfaceSetup& setup) {
  std::lock_guard lock(mu_);
  Iface& i = ifaces_[setup.id];
  i.setup = setup;
  i.rows[0] = IpInterface{setup.connected, setup.metric_v4, setup.mtu};
  i.rows[1] = IpInterface{setup.connected, setup.metric_v6, setup.mtu};
}

// Takes the addresses and routes along, as when an adapter disappears. Only the routes produce
// notifications, and these are delivered after the mutex is released, when the interface is gone
// as well.
void SimNetwork::RemoveInterface(InterfaceId id) {
  std::lock_guard lock(mu_);
  std::erase_if(addresses_, [&](const UnicastAddress& a) { return a.interface_id == id; });
  for (auto it = routes_.begin(); it != routes_.end();) {
    if (it->interface_id == id) {
      notifyLocked(RouteChange::kDeleted, *it);
      it = routes_.erase(it);
    } else {
      ++it;
    }
  }
  ifaces_.erase(id);
}

void SimNetwork::SetConnected(InterfaceId id, bool connected) {
  std::lock_guard lock(mu_);
  if (Iface* i = find(id)) {
    // The state is held in the setup, which Interface reports, and in both rows, which
    // GetIpInterface reports; they must change together.
    i->setup.connected = connected;
    i->rows[0].connected = i->rows[1].connected = connected;
  }
}

void SimNetwork::SetInterfaceMetric(net::Family family, InterfaceId id, uint32_t metric) {
  std::lock_guard lock(mu_);
  if (Iface* i = find(id)) i->rows[Slot(family)].metric = metric;
}

void SimNetwork::SetDadState(InterfaceId id, const net::IpAddr& address, int dad_state) {
  std::lock_guard lock(mu_);
  for (auto& a : addresses_)
    if (a.interface_id == id && a.address.addr == address) a.dad_state = dad_state;
}

// Replaces a failure already scripted for the operation. With times 2 the next two calls fail and
// the third goes through.
void SimNetwork::FailNext(Op op, long code, int times) {
  std::lock_guard lock(mu_);
  failures_[op] = {code, times};
}

// Unlike FailNext these add up, and they match by destination and next hop on whatever interface
// the route is added.
void SimNetwork::FailRouteAdd(const net::Prefix& destination, const net::IpAddr& next_hop, long code, int times) {
  std::lock_guard lock(mu_);
  route_failures_.push_back({destination, next_hop, code, times});
}

// Includes calls that failed, scripted or not.
int SimNetwork::Calls(Op op) const {
  std::lock_guard lock(mu_);
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

std::vector<UnicastAddress> SimNetwork::AddressesOf(InterfaceId id) const {
  std::lock_guard lock(mu_);
  std::vector<UnicastAddress> out;
  for (const auto& a : addresses_)
    if (a.interface_id == id) out.push_back(a);
  return out;
}

std::vector<Route> SimNetwork::RoutesOf(InterfaceId id) const {
  std::lock_guard lock(mu_);
  std::vector<Route> out;
  for (const auto& r : routes_)
    if (r.interface_id == id) out.push_back(r);
  return out;
}

// An unknown interface gives an empty list, the same as one without servers.
std::vector<net::IpAddr> SimNetwork::DnsServers(net::Family family, InterfaceId id) const {
  std::lock_guard lock(mu_);
  const Iface* i = find(id);
  return i ? i->dns[Slot(family)] : std::vector<net::IpAddr>{};
}

std::vector<std::string> SimNetwork::DnsDomains(net::Family family, InterfaceId id) const {
  std::lock_guard lock(mu_);
  const Iface* i = find(id);
  return i ? i->domains[Slot(family)] : std::vector<std::string>{};
}

std::optional<IpInterface> SimNetwork::Row(net::Family family, InterfaceId id) const {
  std::lock_guard lock(mu_);
  const Iface* i = find(id);
  if (!i || (family == net::Family::kV6 && !i->setup.has_v6)) return std::nullopt;
  return i->rows[Slot(family)];
}

// Called with mu_ held, once at the start of an operation, since each call adds to the count and
// may use up a failure.
std::optional<Error> SimNetwork::injected(Op op) {
  ++calls_[op];
  auto it = failures_.find(op);
  if (it == failures_.end()) return std::nullopt;
  Error e = SimError(it->second.first);
  // The error is made before the count drops, so times 0 still fails one call.
  if (--it->second.second <= 0) failures_.erase(it);
  return e;
}

// The caller holds mu_ and must not use the pointer after releasing it, as the interface may then
// be removed.
SimNetwork::Iface* SimNetwork::find(InterfaceId id) {
  auto it = ifaces_.find(id);
  return it == ifaces_.end() ? nullptr : &it->second;
}

const SimNetwork::Iface* SimNetwork::find(InterfaceId id) const {
  auto it = ifaces_.find(id);
  return it == ifaces_.end() ? nullptr : &it->second;
}

Result<InterfaceId> SimNetwork::AdapterNamed(const std::string& name) {
  std::lock_guard lock(mu_);
  if (auto e = injected(Op::kAdapterNamed)) return Fail(*e);
  for (auto& [id, i] : ifaces_) {
    // An empty name matches nothing, so interfaces set up without an adapter name are not found by
    // accident.
    if (name.empty() || i.setup.adapter_name != name) continue;
    // Models an adapter that appears late: with hidden_lookups 2 the first two lookups fail and
    // the third returns the id. A scripted failure returns earlier and does not use one up.
    if (i.setup.hidden_lookups > 0) {
      --i.setup.hidden_lookups;
      break;
    }
    return id;
  }
  return Fail(SimError(kErrorFileNotFound));
}

Result<std::string> SimNetwork::Alias(InterfaceId id) {
  std::lock_guard lock(mu_);
  if (auto e = injected(Op::kAlias)) return Fail(*e);
  const Iface* i = find(id);
  if (!i) return Fail(SimError(kErrorFileNotFound));
  return i->setup.alias;
}

Result<InterfaceInfo> SimNetwork::Interface(InterfaceId id) {
  std::lock_guard lock(mu_);
  if (auto e = injected(Op::kInterface)) return Fail(*e);
  const Iface* i = find(id);
  if (!i) return Fail(SimError(kErrorFileNotFound));
  int up = i->setup.connected ? 1 : 2;
  // The administrative state is fixed at up; operation and media both follow the connected flag.
  return InterfaceInfo{up, 1, up, i->setup.alias};
}

Result<IpInterface> SimNetwork::GetIpInterface(net::Family family, InterfaceId id) {
  std::lock_guard lock(mu_);
  if (auto e = injected(Op::kGetIpInterface)) return Fail(*e);
  const Iface* i = find(id);
  if (!i || (family == net::Family::kV6 && !i->setup.has_v6)) return Fail(SimError(kErrorNotFound));
  return i->rows[Slot(family)];
}

Result<void> SimNetwork::SetIpInterface(net::Family family, InterfaceId id, const IpInterface& row) {
  std::lock_guard lock(mu_);
  if (auto e = injected(Op::kSetIpInterface)) return Fail(*e);
  Iface* i = find(id);
  if (!i || (family == net::Family::kV6 && !i->setup.has_v6)) return Fail(SimError(kErrorNotFound));
  // The lower limit depends on the family: 1000 is accepted for IPv4 and refused for IPv6, which
  // needs 1280.
  if (row.mtu < (family == net::Family::kV4 ? 576u : 1280u)) return Fail(SimError(kErrorInvalidParameter));
  IpInterface& r = i->rows[Slot(family)];
  r.metric = row.metric;
  r.mtu = row.mtu;  // the connected state belongs to the interface, not to the caller
  return {};
}

Result<std::vector<UnicastAddress>> SimNetwork::UnicastAddresses(std::optional<net::Family> family) {
  std::lock_guard lock(mu_);
  if (auto e = injected(Op::kUnicastAddresses)) return Fail(*e);
  std::vector<UnicastAddress> out;
  for (const auto& a : addresses_)
    if (Matches(family, a.address.addr)) out.push_back(a);
  return out;
}

Result<void> SimNetwork::AddAddress(InterfaceId id, const net::Prefix& address) {
  std::lock_guard lock(mu_);
  if (auto e = injected(Op::kAddAddress)) return Fail(*e);
  Iface* i = find(id);
  if (!i || (address.addr.Is6() && !i->setup.has_v6)) return Fail(SimError(kErrorNotFound));
  if (!address.addr.Valid()) return Fail(SimError(kErrorInvalidParameter));
  for (const auto& a : addresses_)
    if (a.interface_id == id && a.address.addr == address.addr) return Fail(SimError(kErrorObjectAlreadyExists));
  // The starting detection state comes from the setup and stays until SetDadState changes it.
  addresses_.push_back(UnicastAddress{id, address, i->setup.new_address_dad});
  return {};
}

Result<void> SimNetwork::DeleteAddress(InterfaceId id, const net::Prefix& address) {
  std::lock_guard lock(mu_);
  if (auto e = injected(Op::kDeleteAddress)) return Fail(*e);
  auto it = std::find_if(addresses_.begin(), addresses_.end(), [&](const UnicastAddress& a) {
    return a.interface_id == id && a.address.addr == address.addr;
  });
  if (it == addresses_.end()) return Fail(SimError(kErrorNotFound));
  addresses_.erase(it);
  return {};
}

Result<std::vector<Route>> SimNetwork::Routes(std::optional<net::Family> family) {
  std::lock_guard lock(mu_);
  if (auto e = injected(Op::kRoutes)) return Fail(*e);
  std::vector<Route> out;
  for (const auto& r : routes_)
    if (Matches(family, r.destination.addr)) out.push_back(r);
  return out;
}

Result<void> SimNetwork::AddRoute(const Route& route) {
  std::lock_guard lock(mu_);
  if (auto e = injected(Op::kAddRoute)) return Fail(*e);
  // Scripted route failures come before validation, so they strike even for an unknown interface.
  // A failure from FailNext returns earlier still and leaves these untouched.
  for (auto it = route_failures_.begin(); it != route_failures_.end(); ++it) {
    if (it->destination == route.destination && it->next_hop == route.next_hop) {
      long code = it->code;
      if (--it->times <= 0) route_failures_.erase(it);
      return Fail(SimError(code));
    }
  }
  Iface* i = find(route.interface_id);
  const net::IpAddr& dest = route.destination.addr;
  if (!i || (dest.Is6() && !i->setup.has_v6)) return Fail(SimError(kErrorNotFound));
  if (!dest.Valid() || dest.family() != route.next_hop.family() || route.destination.Masked() != route.destination)
    return Fail(SimError(kErrorInvalidParameter));
  for (const auto& r : routes_) {
    // The metric is no part of a route's identity, so adding the same route with another metric
    // fails as existing.
    if (r.interface_id == route.interface_id && r.destination == route.destination && r.next_hop == route.next_hop)
      return Fail(SimError(kErrorObjectAlreadyExists));
  }
  routes_.push_back(route);
  notifyLocked(RouteChange::kAdded, route);
  return {};
}

Result<void> SimNetwork::DeleteRoute(const Route& route) {
  std::lock_guard lock(mu_);
  if (auto e = injected(Op::kDeleteRoute)) return Fail(*e);
  auto it = std::find_if(routes_.begin(), routes_.end(), [&](const Route& r) {
    return r.interface_id == route.interface_id && r.destination == route.destination && r.next_hop == route.next_hop;
  });
  if (it == routes_.end()) return Fail(SimError(kErrorNotFound));
  // The notification carries the stored route, whose metric may differ from the one the caller
  // passed.
  Route gone = *it;
  routes_.erase(it);
  notifyLocked(RouteChange::kDeleted, gone);
  return {};
}

Result<void> SimNetwork::SetDns(net::Family family, InterfaceId id, const std::vector<net::IpAddr>& servers,
                                const std::vector<std::string>& domains) {
  std::lock_guard lock(mu_);
  if (auto e = injected(Op::kSetDns)) return Fail(*e);
  Iface* i = find(id);
  if (!i) return Fail(SimError(kErrorNotFound));
  // All servers are checked before anything is stored, so a refused call leaves the previous
  // settings in place.
  for (const net::IpAddr& s : servers)
    if (!s.Valid() || s.family() != family) return Fail(SimError(kErrorInvalidParameter));
  i->dns[Slot(family)] = servers;
  i->domains[Slot(family)] = domains;
  return {};
}

Result<std::unique_ptr<RouteSubscription>> SimNetwork::NotifyRouteChanges(
    std::function<void(const RouteNotification&)> callback) {
  std::lock_guard lock(mu_);
  // The id ties the stored callback to the subscription that later removes it. This call is
  // neither counted nor open to scripted failure.
  uint64_t id = next_subscriber_++;
  subscribers_[id] = std::move(callback);
  return std::unique_ptr<RouteSubscription>(std::make_unique<Subscription>(*this, id));
}

}  // namespace orlix::tunnel
