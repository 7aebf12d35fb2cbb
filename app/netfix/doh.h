#pragma once
// Name resolution through public DNS-over-HTTPS resolvers (JSON form), for
// when the system's resolver cannot find the backend, and the HTTP client
// whose connections use it.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/net/http_client.h"
#include "common/net/resolver.h"

namespace orlix::netfix {

// The usable addresses of a resolver's JSON answer, in answer order: the
// data of every type-1 record that is an IP address. "no A records" when
// there is none.
Result<std::vector<std::string>> parseDnsAnswer(std::string_view body);

// The process's resolver state: the client that asks the resolvers and the
// cache of successful lookups, which never expires while the process runs.
class DoH {
 public:
  // `resolvers`: URL prefixes asked in order; the host name is appended.
  // `extraRootCaPem` is for tests only.
  explicit DoH(std::vector<std::string> resolvers, std::string extraRootCaPem = {});

  // The IPv4 addresses of `host` in answer order; failures read
  // "doh: <last cause>" and keep that cause.
  Result<std::vector<std::string>> dohLookup(std::string_view host);

 private:
  Result<std::vector<std::string>> ask(const std::string& prefix, std::string_view host);

  const std::vector<std::string> resolvers_;
  net::Client client_;
  std::mutex mu_;  // guards cache_, never held during a query
  std::map<std::string, std::vector<std::string>, std::less<>> cache_;
};

// dohLookup as a resolver for the HTTP client.
class DoHResolver final : public net::Resolver {
 public:
  explicit DoHResolver(std::shared_ptr<DoH> doh) : doh_(std::move(doh)) {}
  Result<std::vector<std::string>> Lookup(std::string_view host) override { return doh_->dohLookup(host); }

 private:
  std::shared_ptr<DoH> doh_;
};

struct DoHClientOptions {
  std::chrono::milliseconds timeout{std::chrono::seconds(12)};
  std::chrono::milliseconds tlsHandshakeTimeout{std::chrono::seconds(8)};
  std::chrono::milliseconds dialTimeout{std::chrono::seconds(7)};
  std::string extraRootCaPem;  // tests only
};

// An HTTP client that dials the addresses dohLookup returns, in order, while
// TLS still checks the certificate against the requested host name.
std::unique_ptr<net::Client> newDoHClient(std::shared_ptr<DoH> doh, DoHClientOptions options = {});

}  // namespace orlix::netfix
