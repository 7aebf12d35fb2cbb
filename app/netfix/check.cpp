/*
 * Builds a plain-text report by taking each API host through the system lookup, the DNS-over-HTTPS
 * lookup, a TCP connection to each address found and one HTTPS request per way of resolving. Every
 * step adds its line whether it worked or not, and a failed step does not stop the later ones. The
 * steps run one after another, so their timeouts add up.
 */
#include "app/netfix/check.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "app/netfix/reason.h"
#include "app/netfix/tcp_probe.h"
#include "common/format.h"
#include "common/net/http_client.h"
#include "common/time.h"

namespace orlix::netfix {
namespace {

using Steady = std::chrono::steady_clock;

std::chrono::milliseconds Since(Steady::time_point start) {
  auto d = Steady::now() - start;
  // Rounds to the nearest millisecond: 1.6 ms becomes 2 ms, where a plain cast would give 1 ms.
  return std::chrono::round<std::chrono::milliseconds>(d);
}

bool EnvSet(const char* name) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as not set.
  return v != nullptr && *v != '\0';
}

std::optional<Error> ErrorOf(const Result<std::vector<std::string>>& r) {
  if (r) return std::nullopt;
  return r.error();
}

std::string Fetch(net::Client& client, std::string_view name, const std::string& host) {
  net::Request req;
  req.url = "https://" + host + "/";
  int status = 0;
  const auto start = Steady::now();
  // The answer's head is all the check needs; the body is left unread.
  const Error enough("head received");
  auto r = client.Stream(
      req,
      [&](const net::Response& head) -> Result<void> {
        status = head.status;
        // Failing on purpose ends the stream once the head is in, so Stream's result is an error
        // even for a good answer. That is why the status, not r, decides below.
        return Fail(enough);
      },
      [](std::string_view) -> Result<void> { return {}; });
  if (status != 0) return Sprintf("%s: HTTP %d in %v\n", name, status, Since(start));
  return Sprintf("%s: %s: %v\n", name, netReason(r.error()), r.error());
}

}  // namespace

std::string netCheck(std::string_view version, const CheckOptions& o) {
  std::string out = Sprintf("ORLIX.net %s, %s\n", version, FormatLocal(std::chrono::system_clock::now(), TimeLayout::kRFC3339));
  out += Sprintf("HTTPS_PROXY set=%t HTTP_PROXY set=%t\n\n", EnvSet("HTTPS_PROXY"), EnvSet("HTTP_PROXY"));

  std::shared_ptr<net::Resolver> system = o.systemResolver ? o.systemResolver : std::make_shared<net::SystemResolver>();
  net::ClientOptions plain;
  plain.timeout = o.httpsTimeout;
  plain.resolver = system;
  plain.extra_root_ca_pem = o.extraRootCaPem;
  net::Client systemClient(plain);
  DoHClientOptions d = o.dohClient;
  // A root given for the DoH client itself wins; the general one only fills the gap.
  if (d.extraRootCaPem.empty()) d.extraRootCaPem = o.extraRootCaPem;

  for (const auto& host : o.apiHosts) {
    out += Sprintf("== %s\n", host);
    auto sys = system->Lookup(host);
    const std::vector<std::string> sysAddrs = sys ? *sys : std::vector<std::string>{};
    out += Sprintf("system DNS: %v %v\n", sysAddrs, ErrorOf(sys));
    // o.doh must not be null. A success is cached there, so the DoH request below can reuse these
    // addresses; a failure is not cached and is asked again.
    auto viaDoh = o.doh->dohLookup(host);
    const std::vector<std::string> dohAddrs = viaDoh ? *viaDoh : std::vector<std::string>{};
    out += Sprintf("DNS over HTTPS: %v %v\n", dohAddrs, ErrorOf(viaDoh));

    std::vector<std::string> seen;
    // System addresses come first, and one that both lookups name is probed once.
    for (const auto* list : {&sysAddrs, &dohAddrs}) {
      for (const auto& addr : *list) {
        if (std::find(seen.begin(), seen.end(), addr) != seen.end()) continue;
        seen.push_back(addr);
        const auto start = Steady::now();
        auto r = probeTcp(addr, 443, o.tcpTimeout);
        // A colon marks an IPv6 address, which needs brackets before the port: "::1" is shown as
        // "[::1]:443".
        const std::string shown = addr.find(':') != std::string::npos ? "[" + addr + "]" : addr;
        std::optional<Error> err;
        if (!r) err = r.error();
        out += Sprintf("tcp %s:443: %v in %v\n", shown, err, Since(start));
      }
    }

    out += Fetch(systemClient, "https (system DNS)", host);
    auto dohClient = newDoHClient(o.doh, d);
    out += Fetch(*dohClient, "https (DoH)", host);
    out += "\n";
  }
  return out;
}

}  // namespace orlix::netfix
