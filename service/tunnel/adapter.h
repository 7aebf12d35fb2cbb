#pragma once
// The TUN adapter's network setup: a fixed identity, a private
// point-to-point subnet, four half-range routes that pull all IPv4 and IPv6
// traffic into it while the physical default route stays, and DNS pointed at
// the engine. The tunnel manager calls these under its lock; nothing here
// keeps state between calls.

#include <string>

#include "common/clock.h"
#include "common/error.h"
#include "service/tunnel/netif.h"

namespace orlix::tunnel {

inline constexpr const char* kAdapterName = "ORLIX";

// The adapter's interface, or a not-found error while it does not exist.
Result<InterfaceId> AdapterId(NetIf& net);

// Polls every 100 ms until the adapter exists and its IPv4 interface row can
// be read; "TUN adapter did not appear" once a try fails 5 s after the start.
Result<InterfaceId> WaitForAdapter(NetIf& net, Clock& clock);

// Addresses, routes, interface metric and MTU, and DNS. A freshly created
// adapter refuses some of this for a while, so a failed round is repeated
// every 300 ms until one succeeds or a round fails 10 s after the first.
Result<void> ConfigureAdapter(NetIf& net, Clock& clock, InterfaceId id);

// Undoes the configuration; errors are ignored and leftovers tolerated.
void ClearAdapter(NetIf& net, InterfaceId id);

// Log lines for diagnosis after a failed configuration: the adapter's
// interface record, addresses and routes, and any other interface holding an
// address inside the adapter's subnet ("subnet clash").
void LogAdapterState(NetIf& net, InterfaceId id);

// Releases the adapter named kAdapterName through "wintun.dll" in the
// program folder; nothing happens when the library or the adapter is absent.
void RemoveAdapter();

}  // namespace orlix::tunnel
