/*
 * Resolves host names to address text, either through the system or from a fixed table. Both ways
 * report failure through LookupError, so callers see the same "dns" kind, and a successful answer
 * holds at least one address.
 */
#include <utility>

#include "common/net/resolver.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/format.h"

namespace orlix::net {

Error LookupError(std::string_view host, std::string_view reason) {
  return Errorf("lookup %s: %s", host, reason).WithKind("dns");
}

Result<std::vector<std::string>> SystemResolver::Lookup(std::string_view host) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::resolver resolver(ioc);
  boost::system::error_code ec;
  // The service is left empty because only the addresses are used, not the ports.
  auto results = resolver.resolve(std::string(host), "", ec);
  if (ec) return Fail(LookupError(host, ec.message()));
  std::vector<std::string> out;
  for (const auto& entry : results) {
    std::string ip = entry.endpoint().address().to_string();
    bool seen = false;
    // A linear search drops repeated addresses while keeping the resolver's order.
    for (const auto& o : out) seen = seen || o == ip;
    if (!seen) out.push_back(std::move(ip));
  }
  if (out.empty()) return Fail(LookupError(host, "no addresses"));
  return out;
}

Result<std::vector<std::string>> FixedResolver::Lookup(std::string_view host) {
  auto it = table_.find(std::string(host));
  if (it == table_.end()) return Fail(LookupError(host, "no such host"));
  if (it->second.empty()) return Fail(LookupError(host, "no addresses"));
  return it->second;
}

}  // namespace orlix::net
