/*
 * Looks up IPv4 addresses by asking HTTPS resolvers in turn for a JSON answer, and builds an HTTP
 * client that connects through such lookups. The first resolver with a usable answer wins and its
 * addresses are cached; otherwise the last failure is returned. Clients built on the same lookup
 * object share its cache, also across threads.
 */
#include "app/netfix/doh.h"

#include "common/format.h"
#include "common/json.h"
#include "common/net/url.h"

namespace orlix::netfix {
namespace {

// 65536 bytes, the limit ask sets on a resolver's response body.
constexpr size_t kMaxResolverAnswer = 64 << 10;
constexpr int64_t kTypeA = 1;

struct DnsRecord {
  int64_t type = 0;
  std::string data;
};

Result<void> FromJson(const json::Value& v, DnsRecord& r) {
  return json::ObjectReader(v).Get("type", r.type).Get("data", r.data).Finish();
}
[[maybe_unused]] json::Value ToJson(const DnsRecord& r) { return json::ObjectWriter().Set("type", r.type).Set("data", r.data).Take(); }

struct DnsAnswer {
  std::vector<DnsRecord> records;
};

Result<void> FromJson(const json::Value& v, DnsAnswer& a) { return json::ObjectReader(v).Get("Answer", a.records).Finish(); }
[[maybe_unused]] json::Value ToJson(const DnsAnswer& a) { return json::ObjectWriter().Set("Answer", a.records).Take(); }

net::ClientOptions ResolverClientOptions(std::string extraRootCaPem) {
  net::ClientOptions o;
  // Applies to each query, so two silent resolvers can hold up one lookup for about 12 seconds. No
  // resolver is set here: these queries must not depend on the lookup they serve.
  o.timeout = std::chrono::seconds(6);
  o.extra_root_ca_pem = std::move(extraRootCaPem);
  return o;
}

}  // namespace

Result<std::vector<std::string>> parseDnsAnswer(std::string_view body) {
  DnsAnswer answer;
  if (auto r = json::DecodeText(body, answer); !r) return Fail(r.error());
  std::vector<std::string> out;
  for (const auto& rec : answer.records) {
    // Other types are skipped, such as a CNAME (type 5), whose data is a name and not an address.
    if (rec.type == kTypeA && net::IsIpLiteral(rec.data)) out.push_back(rec.data);
  }
  // An empty list is an error, so dohLookup moves on to the next resolver and never caches it.
  if (out.empty()) return Fail(Error("no A records"));
  return out;
}

DoH::DoH(std::vector<std::string> resolvers, std::string extraRootCaPem)
    : resolvers_(std::move(resolvers)), client_(ResolverClientOptions(std::move(extraRootCaPem))) {}

Result<std::vector<std::string>> DoH::dohLookup(std::string_view host) {
  {
    std::lock_guard lock(mu_);
    if (auto it = cache_.find(host); it != cache_.end()) return it->second;
  }
  // This stays the cause when the list is empty: "doh: no resolvers".
  Error last("no resolvers");
  for (const auto& prefix : resolvers_) {
    auto addrs = ask(prefix, host);
    if (!addrs) {
      last = addrs.error();
      continue;
    }
    // The lock was free during the query, so two threads may ask for the same host at once; the
    // later answer replaces the earlier.
    std::lock_guard lock(mu_);
    cache_.insert_or_assign(std::string(host), *addrs);
    return addrs;
  }
  return Fail(Errorf("doh: %w", last).WithKind("dns"));
}

Result<std::vector<std::string>> DoH::ask(const std::string& prefix, std::string_view host) {
  net::Request req;
  req.url = prefix + std::string(host);
  req.headers = {{"Accept", "application/dns-json"}};
  req.max_body = kMaxResolverAnswer;
  auto res = client_.Do(req);
  if (!res) return Fail(res.error());
  return parseDnsAnswer(res->body);
}

std::unique_ptr<net::Client> newDoHClient(std::shared_ptr<DoH> doh, DoHClientOptions options) {
  net::ClientOptions o;
  o.timeout = options.timeout;
  o.tls_handshake_timeout = options.tlsHandshakeTimeout;
  o.dial_timeout = options.dialTimeout;
  // The resolver shares ownership of doh, so the client may outlive the caller's pointer.
  o.resolver = std::make_shared<DoHResolver>(std::move(doh));
  o.extra_root_ca_pem = std::move(options.extraRootCaPem);
  return std::make_unique<net::Client>(std::move(o));
}

}  // namespace orlix::netfix
