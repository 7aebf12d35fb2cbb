// Whether ad-serving names are blocked on the way out (by the tunnel's ad
// filter, a blocking resolver or a hosts file).
#include "app/app/core.h"
#include "common/net/resolver.h"

namespace orlix::app {
namespace {

bool Blocked(net::Resolver& resolver, const std::string& host) {
  auto addrs = resolver.Lookup(host);
  return !addrs || addrs->empty() || addrs->front() == "0.0.0.0" || addrs->front() == "::";
}

}  // namespace

bool App::Core::AdCheck() {
  std::shared_ptr<net::Resolver> resolver = options.api.systemResolver;
  if (!resolver) resolver = std::make_shared<net::SystemResolver>();
  bool all = !options.endpoints.adHosts.empty();
  // One after the other, and each asked even when an earlier one was not blocked.
  for (const auto& host : options.endpoints.adHosts) all = Blocked(*resolver, host) && all;
  return all;
}

}  // namespace orlix::app
