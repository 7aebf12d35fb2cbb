#pragma once
// The steps that add the filter set, each from a table of filter
// definitions, inside the caller's transaction.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/net/ip.h"
#include "service/wfp/api.h"
#include "service/wfp/identity.h"
#include "service/wfp/types.h"

namespace orlix::wfp {

// The provider and sublayer keys of one enable, fresh every time.
struct BaseObjects {
  Guid provider;
  Guid filters;
};

struct filterDefinition {
  DisplayData displayData;
  std::vector<Condition> conditions;
  Guid layer;
};

// What every step needs: the engine inside its transaction and the keys;
// the identifiers of the filters added are appended to `added` when set.
struct RuleContext {
  Api& api;
  EngineHandle engine;
  BaseObjects base;
  std::vector<uint64_t>* added = nullptr;
};

// The system's GUID generator.
Result<Guid> NewGuid();

Result<BaseObjects> registerBaseObjects(Api& api, EngineHandle engine);
Result<void> permitWireGuardService(const RuleContext& ctx, Identity& identity, uint8_t weight);
Result<void> blockDNS(const RuleContext& ctx, std::span<const net::IpAddr> servers, uint8_t allowWeight,
                      uint8_t denyWeight);
Result<void> permitLoopback(const RuleContext& ctx, uint8_t weight);
Result<void> permitTunInterface(const RuleContext& ctx, uint64_t tunLuid, uint8_t weight);
// Traffic of any program to and from the servers a tunnel being built will
// dial; a family without servers gets no filters.
Result<void> permitServers(const RuleContext& ctx, std::span<const net::IpAddr> servers, uint8_t weight);
Result<void> permitDHCPIPv4(const RuleContext& ctx, uint8_t weight);
Result<void> permitDHCPIPv6(const RuleContext& ctx, uint8_t weight);
Result<void> permitNdp(const RuleContext& ctx, uint8_t weight);
Result<void> blockAll(const RuleContext& ctx, uint8_t weight);

}  // namespace orlix::wfp
