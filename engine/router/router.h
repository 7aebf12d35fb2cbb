#pragma once
// Picks the outbound for a connection: rules in order, all conditions of a
// rule must hold, the first match wins; no match means the caller's default
// (the first outbound), after one more pass with resolved addresses when the
// strategy is IPIfNonMatch.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "engine/config/config.h"
#include "engine/core/address.h"
#include "engine/router/matchers.h"

namespace orlix::engine {

struct RouteInput {
  std::string_view inbound_tag;
  Destination destination;
  std::string sniffed_domain;    // lower case; empty when nothing was sniffed
  std::string sniffed_protocol;  // "http", "tls", "quic" or empty
  // The path of the program that owns the connection (as TcpConnectionOwner
  // gives it), asked only when a rule with "process" is reached; empty when
  // unknown.
  std::function<std::string()> process;
};

class Router {
 public:
  // Compiles the rules; geo codes are loaded from the files in `asset_dir`.
  // `outbound_tags` are the tags in configuration order.
  static Result<Router> Create(const RoutingConfig& config, const std::vector<std::string>& outbound_tags,
                               const std::string& asset_dir);

  // The index of the chosen outbound, or nullopt when no rule matched.
  // `resolved` are addresses of a domain destination, for the IP conditions.
  std::optional<size_t> Match(const RouteInput& in, std::span<const boost::asio::ip::address> resolved = {}) const;

  RoutingStrategy Strategy() const { return strategy_; }
  // Whether any rule looks at addresses (resolving a domain helps only then).
  bool HasIpRules() const { return has_ip_rules_; }

 private:
  struct Rule {
    std::vector<std::string> inbound_tags;
    std::vector<PortRange> ports;
    bool tcp = false, udp = false;
    bool has_ip = false;
    IpSet ips;
    IpSet not_ips;  // "geoip:!CODE"
    bool has_domain = false;
    DomainSet domains;
    std::vector<std::string> processes;
    std::vector<std::string> protocols;
    size_t outbound = 0;
  };
  bool matches(const Rule& r, const RouteInput& in, std::span<const boost::asio::ip::address> resolved,
               std::optional<std::string>& process) const;

  RoutingStrategy strategy_ = RoutingStrategy::kAsIs;
  bool has_ip_rules_ = false;
  std::vector<Rule> rules_;
};

}  // namespace orlix::engine
