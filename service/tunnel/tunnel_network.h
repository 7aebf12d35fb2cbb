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
#include "service/tunnel/physical_interface.h"
#include "service/xcfg/build.h"

namespace orlix::tunnel {

// One changed route row as a route-change notification reports it.
struct RouteEvent {
  bool present = false;  // the notification carried a row
  int prefix_length = -1;
  uint64_t luid = 0;  // the row's interface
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
  // The TUN adapter's LUID, or an error while the adapter does not exist.
  virtual Result<uint64_t> AdapterLuid() = 0;
  // The LUID once the adapter is visible, or "TUN adapter did not appear".
  virtual Result<uint64_t> WaitForAdapter() = 0;
  // Addresses, routes, metric, MTU and DNS, retried while the adapter settles.
  virtual Result<void> ConfigureAdapter(uint64_t luid) = 0;
  // Routes, DNS and addresses off the adapter; never fails.
  virtual void ClearAdapter(uint64_t luid) = 0;
  // Log lines that help explain a failed configuration.
  virtual void LogAdapterState(uint64_t luid) = 0;
  // The physical default interface, or "no internet connection (no default route)".
  virtual Result<PhysicalInterface> DefaultInterface(uint64_t exclude_luid) = 0;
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
  virtual Result<void> Enable(uint64_t tun_luid, bool unrestricted, std::span<const net::IpAddr> dns) = 0;
  // What holds while a tunnel is rebuilt: everything is blocked but the
  // service's own traffic, loopback, the physical link's DHCP and neighbour
  // discovery, and traffic with `servers`. Takes the place of whatever is
  // installed in one step; on failure that stays.
  virtual Result<void> Block(std::span<const net::IpAddr> servers) = 0;
  virtual void Disable() = 0;
};

}  // namespace orlix::tunnel
