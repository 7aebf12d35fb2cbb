#pragma once
// The engine's resolver: the "hosts" table first, then the configured UDP
// servers in order (each query travels as a UDP flow through the engine's
// routing, so it leaves the same way other traffic would), answers cached for
// their TTL. Also answers raw DNS queries for the "dns" outbound.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "engine/config/config.h"
#include "engine/core/outbound.h"
#include "engine/dns/message.h"

namespace orlix::engine {

class Resolver {
 public:
  // Opens the UDP flow that carries a query to a server.
  using PacketDialer = std::function<awaitable<std::unique_ptr<PacketConn>>(const Destination&)>;
  static constexpr std::chrono::seconds kQueryTimeout{4};

  Resolver(const DnsConfig& config, PacketDialer dial, Clock& clock);

  // The addresses of `domain`, IPv4 first, as the query strategy allows.
  awaitable<Result<std::vector<boost::asio::ip::address>>> Lookup(std::string domain);
  // The same restricted to one family (freedom's UseIPv4 / UseIPv6).
  awaitable<Result<std::vector<boost::asio::ip::address>>> LookupFamily(std::string domain, bool ipv6);

  // A reply to a raw query: A and AAAA from Lookup, other types forwarded to
  // the first server unchanged. Empty when the query is malformed.
  awaitable<std::string> Answer(std::span<const uint8_t> query);

 private:
  struct Cached {
    std::vector<dns::Record> records;
    SysTime expires;
  };
  std::optional<std::vector<boost::asio::ip::address>> fromHosts(const std::string& domain, uint16_t type) const;
  awaitable<Result<std::vector<dns::Record>>> query(const std::string& domain, uint16_t type);
  awaitable<Result<std::string>> exchange(const DnsServerConfig& server, const std::string& message, uint16_t id);
  awaitable<Result<std::vector<dns::Record>>> systemLookup(const std::string& domain, uint16_t type);

  DnsConfig config_;
  PacketDialer dial_;
  Clock& clock_;
  std::mutex mu_;  // guards cache_ and next_id_
  std::map<std::pair<std::string, uint16_t>, Cached> cache_;
  uint16_t next_id_ = 1;
};

}  // namespace orlix::engine
