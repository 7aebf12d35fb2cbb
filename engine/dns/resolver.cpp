/*
 * Resolves names through hosts, the cache and then the configured servers. Lookup and LookupFamily
 * serve callers that want addresses, Answer serves raw DNS messages, and all of them share
 * fromHosts and query. query owns the cache and tries the servers in order, using exchange for a
 * UDP round trip and systemLookup for the operating system's resolver. An empty record list counts
 * as success inside query, and LookupFamily turns it into an error. The mutex covers the cache and
 * the id counter and is released before a coroutine suspends.
 */
#include "engine/dns/resolver.h"

#include <algorithm>

#include "common/format.h"
#include "common/strings.h"
#include "engine/core/deadline.h"

namespace orlix::engine {

namespace {
constexpr size_t kMaxCacheEntries = 4096;
using boost::asio::ip::address;
}  // namespace

// The configuration is copied, but the clock is held by reference and must outlive the resolver.
Resolver::Resolver(const DnsConfig& config, PacketDialer dial, Clock& clock)
    : config_(config), dial_(std::move(dial)), clock_(clock) {}

// The first matching entry decides. nullopt means no entry matched and the servers may be asked;
// an empty list means the name is pinned without an address of this family. `domain` must already
// be lower case without a trailing dot.
std::optional<std::vector<address>> Resolver::fromHosts(const std::string& domain, uint16_t type) const {
  for (const auto& [key, ips] : config_.hosts) {
    // "domain:wild.test" matches wild.test and a.b.wild.test, but not xwild.test, because the
    // suffix is compared with its leading dot.
    bool hit = key.starts_with("domain:")
                   ? (domain == key.substr(7) || domain.ends_with("." + key.substr(7)))
                   : domain == key;
    if (!hit) continue;
    std::vector<address> out;
    for (const auto& ip : ips) {
      auto a = boost::asio::ip::make_address(ip);
      if ((type == dns::kTypeA) == a.is_v4()) out.push_back(a);
    }
    return out;
  }
  return std::nullopt;
}

awaitable<Result<std::vector<address>>> Resolver::Lookup(std::string domain) {
  switch (config_.query_strategy) {
    case QueryStrategy::kUseIpv4: co_return co_await LookupFamily(std::move(domain), false);
    case QueryStrategy::kUseIpv6: co_return co_await LookupFamily(std::move(domain), true);
    case QueryStrategy::kUseIp: break;
  }
  auto v4 = co_await LookupFamily(domain, false);
  auto v6 = co_await LookupFamily(domain, true);
  std::vector<address> out;
  if (v4) out = *v4;
  if (v6) out.insert(out.end(), v6->begin(), v6->end());
  // LookupFamily never succeeds with an empty list, so reaching this with no addresses means both
  // families failed, and the IPv4 error is the one reported.
  if (out.empty()) co_return Fail(v4 ? v6.error() : v4.error());
  co_return out;
}

awaitable<Result<std::vector<address>>> Resolver::LookupFamily(std::string domain, bool ipv6) {
  // Hosts and the cache compare exact strings, so "Pinned.Test." has to become "pinned.test"
  // first. Answer gets the same form from ParseQuestion.
  domain = ToLower(domain);
  if (!domain.empty() && domain.back() == '.') domain.pop_back();
  uint16_t type = ipv6 ? dns::kTypeAAAA : dns::kTypeA;
  if (auto hosts = fromHosts(domain, type)) {
    if (hosts->empty()) co_return Fail(Error("dns: " + Quote(domain) + ": no address of that family in hosts"));
    co_return *hosts;
  }
  auto records = co_await query(domain, type);
  if (!records) co_return Fail(records.error());
  std::vector<address> out;
  for (const auto& r : *records) out.push_back(r.address);
  if (out.empty()) co_return Fail(Error("dns: " + Quote(domain) + ": no address"));
  co_return out;
}

awaitable<Result<std::vector<dns::Record>>> Resolver::query(const std::string& domain, uint16_t type) {
  auto key = std::make_pair(domain, type);
  uint16_t id;
  {
    // The lock lives in its own block so that it is not held across a co_await. The id wraps from
    // 65535 to 0.
    std::lock_guard lock(mu_);
    auto it = cache_.find(key);
    if (it != cache_.end()) {
      if (clock_.Now() < it->second.expires) co_return it->second.records;
      cache_.erase(it);
    }
    id = next_id_++;
  }
  if (config_.servers.empty()) co_return co_await systemLookup(domain, type);

  auto message = dns::BuildQuery(id, domain, type);
  if (!message) co_return Fail(Error("dns: bad name " + Quote(domain)));
  Error last("dns: no servers");
  for (const auto& server : config_.servers) {
    if (server.address == "localhost") {
      auto r = co_await systemLookup(domain, type);
      if (r) co_return r;
      last = r.error();
      continue;
    }
    auto reply = co_await exchange(server, *message, id);
    if (!reply) {
      last = reply.error();
      continue;
    }
    auto answer = dns::ParseAnswer({reinterpret_cast<const uint8_t*>(reply->data()), reply->size()}, type);
    if (!answer) {
      last = Error("dns: malformed answer from " + server.address);
      continue;
    }
    // Code 3 says the name does not exist, which is a final answer with no records. Other non-zero
    // codes move on to the next server.
    if (answer->rcode != 0 && answer->rcode != 3) {
      last = Error(Sprintf("dns: %s answered with code %d", server.address, answer->rcode));
      continue;
    }
    // The entry lives as long as its shortest record: TTLs of 60 and 30 give 30 seconds. Empty
    // answers and a TTL of 0 are not cached.
    uint32_t ttl = UINT32_MAX;
    for (const auto& r : answer->records) ttl = std::min(ttl, r.ttl);
    if (!answer->records.empty() && ttl > 0) {
      std::lock_guard lock(mu_);
      // Expired entries are otherwise removed only when the same key is asked for again, so a full
      // cache is emptied as a whole to bound its size.
      if (cache_.size() >= kMaxCacheEntries) cache_.clear();
      cache_[key] = Cached{answer->records, clock_.Now() + std::chrono::seconds(ttl)};
    }
    co_return answer->records;
  }
  co_return Fail(last);
}

awaitable<Result<std::string>> Resolver::exchange(const DnsServerConfig& server, const std::string& message,
                                                  uint16_t id) {
  Destination to{Address::FromHost(server.address), server.port, Network::kUdp};
  auto executor = co_await asio::this_coro::executor;
  // Declared outside the try block so that the connection outlives the deadline, whose callback
  // holds a raw pointer to it.
  std::unique_ptr<PacketConn> conn;
  std::string failure;
  try {
    PacketConn* raw = nullptr;
    Deadline deadline(executor, kQueryTimeout, [&raw] {
      if (raw) raw->Close();
    });
    conn = co_await dial_(to);
    raw = conn.get();
    co_await conn->SendTo({reinterpret_cast<const uint8_t*>(message.data()), message.size()}, to);
    std::vector<uint8_t> buf(4096);
    while (true) {
      Destination from;
      size_t n = co_await conn->ReceiveFrom(buf, from);
      // Datagrams with another id are dropped and the wait goes on; n must be at least 2 for the
      // id bytes to be there.
      if (n >= 2 && ((buf[0] << 8) | buf[1]) == id) co_return std::string(buf.begin(), buf.begin() + n);
    }
  } catch (const boost::system::system_error& e) {
    // A flow closed by the deadline makes the pending operation fail with one of these two codes,
    // so both are reported as a timeout.
    failure = e.code() == asio::error::operation_aborted || e.code() == asio::error::bad_descriptor
                  ? "timed out"
                  : e.code().message();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  co_return Fail(Error("dns: " + to.ToString() + ": " + failure));
}

awaitable<Result<std::vector<dns::Record>>> Resolver::systemLookup(const std::string& domain, uint16_t type) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  boost::system::error_code ec;
  auto results = co_await resolver.async_resolve(type == dns::kTypeA ? tcp::v4() : tcp::v6(), domain, "",
                                                 asio::redirect_error(use_awaitable, ec));
  if (ec) co_return Fail(Error("dns: " + Quote(domain) + ": " + ec.message()));
  std::vector<dns::Record> out;
  for (const auto& e : results) {
    // The system resolver gives no TTL, so a fixed 60 seconds is filled in.
    dns::Record r{e.endpoint().address(), 60};
    if (std::none_of(out.begin(), out.end(), [&](const dns::Record& x) { return x.address == r.address; }))
      out.push_back(r);
  }
  co_return out;
}

// The bytes behind `query_message` must stay valid until the coroutine finishes, since they are
// read again after it suspends.
awaitable<std::string> Resolver::Answer(std::span<const uint8_t> query_message) {
  auto q = dns::ParseQuestion(query_message);
  if (!q) co_return std::string();
  if (q->type == dns::kTypeA || q->type == dns::kTypeAAAA) {
    bool blocked = (q->type == dns::kTypeAAAA && config_.query_strategy == QueryStrategy::kUseIpv4) ||
                   (q->type == dns::kTypeA && config_.query_strategy == QueryStrategy::kUseIpv6);
    // A family the strategy excludes gets an empty reply without an error code, before hosts or
    // servers are consulted.
    if (blocked) co_return dns::BuildReply(*q, {}, 0);
    std::vector<dns::Record> records;
    if (auto hosts = fromHosts(q->name, q->type)) {
      for (const auto& a : *hosts) records.push_back({a, 10});
      co_return dns::BuildReply(*q, records, 0);
    }
    auto r = co_await query(q->name, q->type);
    if (!r) co_return dns::BuildReply(*q, {}, 2);  // server failure
    co_return dns::BuildReply(*q, *r, 0);
  }
  // Other types are passed to the first server as they are.
  for (const auto& server : config_.servers) {
    // systemLookup yields only addresses, so it cannot serve other record types.
    if (server.address == "localhost") continue;
    // The client's own id stays in the forwarded bytes, so exchange must match on it. Another
    // server is tried only when the exchange itself fails.
    auto reply = co_await exchange(server, std::string(query_message.begin(), query_message.end()), q->id);
    if (reply) co_return *reply;
  }
  co_return dns::BuildReply(*q, {}, 2);
}

}  // namespace orlix::engine
