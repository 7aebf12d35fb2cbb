#pragma once
// The engine's configuration: the JSON dialect of inbounds, outbounds,
// routing, DNS, log, stats and policy, decoded and checked once by Parse so
// that Create only builds what was already validated. Unknown keys are
// ignored; wrong types and unsupported values are errors that name their
// place in the document ("outbounds[0].settings.vnext: expected a list").

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace orlix::engine {

namespace protocols {
struct ServerConfig;
}

enum class LogLevel { kNone, kError, kWarning, kInfo, kDebug };

struct LogConfig {
  LogLevel level = LogLevel::kWarning;
  std::string error_path;   // appended to; empty for none
  std::string access_path;  // appended to; empty or "none" for none
};

struct SniffingConfig {
  bool enabled = false;
  bool http = false;
  bool tls = false;
  bool quic = false;
  bool route_only = false;
};

struct Account {
  std::string user;
  std::string pass;
};

struct InboundConfig {
  std::string where;  // "inbounds[1]", for errors found later
  std::string tag;
  std::string protocol;  // "socks", "http", "tun"
  std::string listen = "127.0.0.1";
  uint16_t port = 0;
  bool udp = false;               // socks: UDP ASSOCIATE
  std::vector<Account> accounts;  // socks "password" auth, http basic auth
  std::string tun_name;           // tun
  int tun_mtu = 1500;             // tun
  SniffingConfig sniffing;
};

enum class DomainStrategy { kAsIs, kUseIp, kUseIpv4, kUseIpv6 };

struct OutboundConfig {
  std::string where;
  std::string tag;
  std::string protocol;
  std::string interface;  // streamSettings.sockopt.interface
  DomainStrategy domain_strategy = DomainStrategy::kAsIs;  // freedom
  bool blackhole_http = false;                             // blackhole response "http"
  std::shared_ptr<const protocols::ServerConfig> server;   // server protocols
};

struct PortRange {
  uint16_t from = 0;
  uint16_t to = 0;
};

struct RuleConfig {
  std::string where;
  std::vector<std::string> inbound_tags;
  std::vector<PortRange> ports;
  bool tcp = false;  // "network"; both false means any
  bool udp = false;
  std::vector<std::string> ips;      // CIDR, IP, "geoip:CODE", "geoip:!CODE"
  std::vector<std::string> domains;  // "domain:", "full:", "keyword:", "regexp:", "geosite:", plain
  std::vector<std::string> processes;
  std::vector<std::string> protocols;  // sniffed: "http", "tls", "quic"
  std::string outbound_tag;
};

enum class RoutingStrategy { kAsIs, kIpIfNonMatch, kIpOnDemand };

struct RoutingConfig {
  RoutingStrategy domain_strategy = RoutingStrategy::kAsIs;
  std::vector<RuleConfig> rules;
};

enum class QueryStrategy { kUseIp, kUseIpv4, kUseIpv6 };

struct DnsServerConfig {
  std::string address;  // an IP; "localhost" means the system resolver
  uint16_t port = 53;
};

struct DnsConfig {
  std::vector<DnsServerConfig> servers;
  // Keys are lower-case; "domain:x" entries match x and its subdomains.
  std::vector<std::pair<std::string, std::vector<std::string>>> hosts;
  QueryStrategy query_strategy = QueryStrategy::kUseIp;
};

struct Config {
  LogConfig log;
  DnsConfig dns;
  std::vector<InboundConfig> inbounds;
  std::vector<OutboundConfig> outbounds;
  RoutingConfig routing;
  bool stats = false;  // a "stats" object is present
  bool stats_uplink = false;
  bool stats_downlink = false;
};

// Decodes and validates a configuration document.
Result<Config> Parse(std::string_view json_text);
Result<Config> ParseValue(const json::Value& document);

}  // namespace orlix::engine
