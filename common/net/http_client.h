#pragma once
// HTTP/1.1 over TCP or TLS with the limits a client of outside services
// needs: an overall time-out per request, separate dial and TLS-handshake
// time-outs, a body cap, browser-like redirects, dialing given addresses
// instead of resolving, streaming bodies and cancellation.
//
// Failures carry a kind (Error::Kind, see common/error.h) wherever the cause
// is known: "dns", "timeout", "reset" (refused, reset or aborted; the system
// code is kept), "canceled", "tls.expired", "tls.not-yet-valid",
// "tls.unknown-authority", "tls.name-mismatch", "tls.certificate",
// "too-large" (a body over the cap).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/net/resolver.h"

namespace orlix::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;  // "User-Agent", "Accept", "X-App-Token", ...
  std::string body;
  // When not empty, these addresses are dialled in order instead of resolving
  // the URL's host (answers from DNS-over-HTTPS, say). TLS still checks the
  // certificate against the URL's host name. Redirects to another host
  // resolve that host normally.
  std::vector<std::string> connect_to;
  // A request stop makes an outstanding call return at once with "canceled".
  std::stop_token cancel;
  // Larger bodies fail with "too-large"; a body of exactly this size is fine.
  // Not used by Client::Stream, whose callback sees every byte.
  size_t max_body = 8 << 20;
};

struct Response {
  int status = 0;
  std::string reason;
  Headers headers;
  // The Content-Length the server announced, if any.
  std::optional<uint64_t> content_length;
  std::string body;  // empty for Client::Stream
  std::string url;   // the URL that answered, after redirects
  // The first header of that name (case-insensitive), or "".
  std::string Header(std::string_view name) const;
};

class SystemRoots;

struct ClientOptions {
  // The whole request, redirects and body included.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // Each TCP connection attempt (each address in turn).
  std::chrono::milliseconds dial_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds tls_handshake_timeout{std::chrono::seconds(10)};
  int max_redirects = 10;
  // Null means the system resolver.
  std::shared_ptr<Resolver> resolver;
  // The system's trusted roots, which a program reads once for all its
  // clients; null: the client reads them for itself.
  std::shared_ptr<const SystemRoots> system_roots;
  // Tests only: one more certificate authority (PEM) trusted besides the
  // system's roots (the Windows root store, or OpenSSL's default paths).
  std::string extra_root_ca_pem;
  // An HTTP proxy ("http://host:port") that carries every request: http
  // ones in absolute form, https ones through a CONNECT tunnel. Empty: none.
  std::string proxy;
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The whole answer, body included. Statuses other than 2xx are not errors.
  Result<Response> Do(const Request& req);

  // Calls `on_head` once the final answer's status and headers are in (after
  // redirects), then `on_chunk` with each piece of the body, at most
  // `chunk_size` bytes each. An error from either callback ends the request
  // and is returned as it is.
  using HeadFunc = std::function<Result<void>(const Response&)>;
  using ChunkFunc = std::function<Result<void>(std::string_view)>;
  Result<Response> Stream(const Request& req, const HeadFunc& on_head, const ChunkFunc& on_chunk,
                          size_t chunk_size = 64 << 10);

 private:
  std::unique_ptr<struct ClientState> state_;
};

}  // namespace orlix::net
