#pragma once
// The network configuration the tunnel manager drives: the TUN adapter's
// identity, addresses, routes and DNS, the physical default interface,
// server pinning and route-change notifications. Every call but the
// notification handler runs under the manager's lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/net/ip.h"
#include "service/tunnel/interface_id.h"
#include "service/tunnel/physical_interface.h"
#include "service/xcfg/build.h"

namespace orlix::tunnel {

// One changed route row as a route-change notification reports it.
struct RouteEvent {
  bool present = false;  // the notification carried a row
  int prefix_length = -1;
  InterfaceId interface_id;  // the row's interface
};

// A registered notification; destroying it unregisters and waits for a
// handler that is running.
class RouteWatch {
 public:
  virtual ~RouteWatch() = default;
};

class Network {
 public:
  virtual ~Network() = default;
  // The TUN adapter's interface, or an error while the adapter does not exist.
  virtual Result<InterfaceId> AdapterId() = 0;
  // The adapter's interface once it is visible, or "TUN adapter did not appear".
  virtual Result<InterfaceId> WaitForAdapter() = 0;
  // Addresses, routes, metric, MTU and DNS, retried while the adapter settles.
  virtual Result<void> ConfigureAdapter(InterfaceId adapter) = 0;
  // Routes, DNS and addresses off the adapter; never fails.
  virtual void ClearAdapter(InterfaceId adapter) = 0;
  // Log lines that help explain a failed configuration.
  virtual void LogAdapterState(InterfaceId adapter) = 0;
  // The physical default interface, or "no internet connection (no default route)".
  virtual Result<PhysicalInterface> DefaultInterface(InterfaceId exclude) = 0;
  // The outbounds with each server address replaced by its first IPv4
  // address, filling options.ServerIPs and options.Hosts.
  virtual Result<std::vector<json::Value>> PinServers(const std::vector<json::Value>& outbounds,
                                                      xcfg::BuildOptions& options) = 0;
  // Route changes of both families, without an initial notification; the
  // handler runs on a system thread.
  virtual Result<std::unique_ptr<RouteWatch>> NotifyRouteChange(std::function<void(const RouteEvent&)> handler) = 0;
};

}  // namespace orlix::tunnel

namespace orlix::tunnel {

// The kill-switch filter set as the manager uses it.
class Filters {
 public:
  virtual ~Filters() = default;
  // With `unrestricted` only DNS is confined to `dns`; otherwise everything
  // outside the adapter is blocked as well. Takes the place of the block
  // below when that holds, in one step.
  virtual Result<void> Enable(InterfaceId adapter, bool unrestricted, std::span<const net::IpAddr> dns) = 0;
  // What holds while a tunnel is rebuilt: everything is blocked but the
  // service's own traffic, loopback, the physical link's DHCP and neighbour
  // discovery, and traffic with `servers`. Takes the place of whatever is
  // installed in one step; on failure that stays.
  virtual Result<void> Block(std::span<const net::IpAddr> servers) = 0;
  virtual void Disable() = 0;
};

}  // namespace orlix::tunnel
