#pragma once
// A plain HTTP server for what the development run serves without TLS: the
// demo page behind the VPN, the connectivity-check endpoint the latency
// probes time, a download for the speed test. Connections are kept alive
// (the probes time several requests on one connection).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "testing/https/server.h"

namespace orlix::devbackend {

struct SiteRequest {
  std::string method;
  std::string target;  // path and query
  std::string body;
  std::string peer;  // the address the connection came from
};

class SiteServer {
 public:
  using Handler = std::function<testing::Reply(const SiteRequest&)>;

  // Listens on `address` at `port` (0: one the system picks). Throws when
  // the address cannot be bound.
  SiteServer(Handler handler, const std::string& address, uint16_t port);
  ~SiteServer();
  SiteServer(const SiteServer&) = delete;
  SiteServer& operator=(const SiteServer&) = delete;

  uint16_t Port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The most a download answers; larger asks get 400.
inline constexpr uint64_t kMaxDownload = uint64_t{64} << 20;

// The demo site's pages.
SiteServer::Handler DemoSite();

}  // namespace orlix::devbackend
