#pragma once
// The network check of the diagnostic report: how each built-in API host
// resolves, connects and answers, as plain text.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/netfix/doh.h"
#include "common/net/resolver.h"

namespace orlix::netfix {

struct CheckOptions {
  std::vector<std::string> apiHosts;  // the built-in list, not the current one
  std::shared_ptr<DoH> doh;
  std::shared_ptr<net::Resolver> systemResolver;  // null means the system's
  std::chrono::milliseconds tcpTimeout{std::chrono::seconds(6)};
  std::chrono::milliseconds httpsTimeout{std::chrono::seconds(12)};
  DoHClientOptions dohClient;
  std::string extraRootCaPem;  // tests only
};

// Never fails: every failure becomes a line of the report.
std::string netCheck(std::string_view version, const CheckOptions& options);

}  // namespace orlix::netfix
