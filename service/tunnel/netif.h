#pragma once
// The machine's network configuration as the tunnel needs it, in the terms of
// the Windows IP helper interface: interfaces known by LUID, their per-family
// interface rows, unicast addresses, routes, DNS servers and route-change
// notifications. netif_windows implements it on the IP helper API; netif_sim
// is the model tests run against. Failures carry the Windows error code.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/net/ip.h"

namespace orlix::tunnel {

// NET_LUID as its 64-bit value.
using Luid = uint64_t;
// A GUID as its 16 in-memory bytes.
using GuidBytes = std::array<uint8_t, 16>;

// Windows codes callers tell apart.
inline constexpr long kErrorFileNotFound = 2;
inline constexpr long kErrorInvalidParameter = 87;
inline constexpr long kErrorNotFound = 1168;
inline constexpr long kErrorObjectAlreadyExists = 5010;

// The parts of MIB_IPINTERFACE_ROW the tunnel reads and writes.
struct IpInterface {
  bool connected = false;
  bool use_automatic_metric = true;
  uint32_t metric = 0;
  uint32_t nl_mtu = 1500;
  bool operator==(const IpInterface&) const = default;
};

// The parts of MIB_IF_ROW2 the adapter state log shows.
struct InterfaceInfo {
  uint32_t index = 0;
  int oper_status = 0;          // IF_OPER_STATUS: 1 up, 2 down, ...
  int admin_status = 0;         // NET_IF_ADMIN_STATUS: 1 up, 2 down
  int media_connect_state = 0;  // 0 unknown, 1 connected, 2 disconnected
  std::string alias;
};

// NL_DAD_STATE values.
enum DadState : int { kDadInvalid = 0, kDadTentative = 1, kDadDuplicate = 2, kDadDeprecated = 3, kDadPreferred = 4 };

struct UnicastAddress {
  Luid luid = 0;
  net::Prefix address;  // the address with its on-link prefix length
  int dad_state = kDadPreferred;
  bool operator==(const UnicastAddress&) const = default;
};

struct Route {
  Luid luid = 0;
  uint32_t index = 0;  // the interface index; filled in by reads
  net::Prefix destination;
  net::IpAddr next_hop;  // 0.0.0.0 or :: for on-link
  uint32_t metric = 0;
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

  // ConvertInterfaceGuidToLuid.
  virtual Result<Luid> LuidFromGuid(const GuidBytes& guid) = 0;
  // ConvertInterfaceIndexToLuid.
  virtual Result<Luid> LuidFromIndex(uint32_t index) = 0;
  // ConvertInterfaceLuidToAlias: the friendly name ("Ethernet", "Wi-Fi").
  virtual Result<std::string> Alias(Luid luid) = 0;
  // GetIfEntry2.
  virtual Result<InterfaceInfo> Interface(Luid luid) = 0;

  // GetIpInterfaceEntry / SetIpInterfaceEntry for one family.
  virtual Result<IpInterface> GetIpInterface(net::Family family, Luid luid) = 0;
  virtual Result<void> SetIpInterface(net::Family family, Luid luid, const IpInterface& row) = 0;

  // GetUnicastIpAddressTable; no family means both.
  virtual Result<std::vector<UnicastAddress>> UnicastAddresses(std::optional<net::Family> family) = 0;
  // CreateUnicastIpAddressEntry / DeleteUnicastIpAddressEntry.
  virtual Result<void> AddAddress(Luid luid, const net::Prefix& address) = 0;
  virtual Result<void> DeleteAddress(Luid luid, const net::Prefix& address) = 0;

  // GetIpForwardTable2 in table order; no family means both.
  virtual Result<std::vector<Route>> Routes(std::optional<net::Family> family) = 0;
  // CreateIpForwardEntry2 (an existing route is error 5010) and
  // DeleteIpForwardEntry2 (matched by interface, destination and next hop).
  virtual Result<void> AddRoute(const Route& route) = 0;
  virtual Result<void> DeleteRoute(const Route& route) = 0;

  // The interface's DNS servers and search domains for one family; empty
  // lists clear them.
  virtual Result<void> SetDns(net::Family family, Luid luid, const std::vector<net::IpAddr>& servers,
                              const std::vector<std::string>& domains) = 0;

  // NotifyRouteChange2 for both families; `callback` runs on a system thread.
  virtual Result<std::unique_ptr<RouteSubscription>> NotifyRouteChanges(
      std::function<void(const RouteNotification&)> callback) = 0;
};

}  // namespace orlix::tunnel
