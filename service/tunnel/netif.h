#pragma once
// The machine's network configuration as the tunnel needs it: interfaces,
// their per-family settings, unicast addresses, routes, DNS servers and
// route-change notifications. netif_windows implements it on the IP helper
// API, netif_linux on rtnetlink, netif_sim is the model tests run against.
// Each edge gives its failures one of the kinds below where a caller tells
// them apart, and keeps the system's own code and wording.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/net/ip.h"
#include "service/tunnel/interface_id.h"

namespace orlix::tunnel {

// Error kinds of the failures callers tell apart (see FindKind).
inline constexpr const char* kNotFoundKind = "netif.not_found";  // no such interface, address or route
inline constexpr const char* kExistsKind = "netif.exists";       // the address or route is there already

// An interface's settings for one family.
struct IpInterface {
  bool connected = false;
  // What the system adds to the metric of each route on the interface when
  // it compares routes: Windows keeps such a metric per interface; Linux has
  // none (0), its route metrics are whole.
  uint32_t metric = 0;
  uint32_t mtu = 1500;
  bool operator==(const IpInterface&) const = default;
};

// An interface as the adapter state log shows it.
struct InterfaceInfo {
  int oper_status = 0;          // 1 up, 2 down, other values as the system has them
  int admin_status = 0;         // 1 up, 2 down
  int media_connect_state = 0;  // 0 unknown, 1 connected, 2 disconnected
  std::string alias;
};

// Where an address is in duplicate address detection.
enum DadState : int { kDadInvalid = 0, kDadTentative = 1, kDadDuplicate = 2, kDadDeprecated = 3, kDadPreferred = 4 };

struct UnicastAddress {
  InterfaceId interface_id;
  net::Prefix address;  // the address with its on-link prefix length
  int dad_state = kDadPreferred;
  bool operator==(const UnicastAddress&) const = default;
};

struct Route {
  InterfaceId interface_id;
  net::Prefix destination;
  net::IpAddr next_hop;  // 0.0.0.0 or :: for on-link
  uint32_t metric = 0;   // the route's own, without the interface's
  bool operator==(const Route&) const = default;
};

enum class RouteChange { kAdded, kDeleted, kChanged };

struct RouteNotification {
  RouteChange change = RouteChange::kAdded;
  Route route;
};

// Ends a notification registration; its destructor waits until no callback
// of it runs any more (so it must not be destroyed from inside the callback).
class RouteSubscription {
 public:
  virtual ~RouteSubscription() = default;
};

class NetIf {
 public:
  virtual ~NetIf() = default;

  // The TUN adapter created under `name`; not found while it is absent.
  virtual Result<InterfaceId> AdapterNamed(const std::string& name) = 0;
  // The friendly name ("Ethernet", "Wi-Fi", "eth0").
  virtual Result<std::string> Alias(InterfaceId id) = 0;
  virtual Result<InterfaceInfo> Interface(InterfaceId id) = 0;

  // One family's settings; not found where the interface lacks the family.
  virtual Result<IpInterface> GetIpInterface(net::Family family, InterfaceId id) = 0;
  // Sets the MTU and fixes the interface's metric at `row.metric` where the
  // system keeps one; the connected state is the interface's own.
  virtual Result<void> SetIpInterface(net::Family family, InterfaceId id, const IpInterface& row) = 0;

  // No family means both.
  virtual Result<std::vector<UnicastAddress>> UnicastAddresses(std::optional<net::Family> family) = 0;
  virtual Result<void> AddAddress(InterfaceId id, const net::Prefix& address) = 0;
  virtual Result<void> DeleteAddress(InterfaceId id, const net::Prefix& address) = 0;

  // The main routing table in its order; no family means both.
  virtual Result<std::vector<Route>> Routes(std::optional<net::Family> family) = 0;
  // Adding a route that is there already fails as kExistsKind; deleting
  // matches by interface, destination and next hop.
  virtual Result<void> AddRoute(const Route& route) = 0;
  virtual Result<void> DeleteRoute(const Route& route) = 0;

  // The interface's DNS servers and search domains for one family; empty
  // lists clear them.
  virtual Result<void> SetDns(net::Family family, InterfaceId id, const std::vector<net::IpAddr>& servers,
                              const std::vector<std::string>& domains) = 0;

  // Route changes of both families; `callback` runs on a system thread.
  virtual Result<std::unique_ptr<RouteSubscription>> NotifyRouteChanges(
      std::function<void(const RouteNotification&)> callback) = 0;
};

}  // namespace orlix::tunnel
