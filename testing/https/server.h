#pragma once
// A loopback HTTP or HTTPS server for tests of HTTP clients: routes by path,
// redirects, and answers that misbehave on purpose (late, stalled, trickled,
// huge, without a length), one request per connection.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orlix::testing {

struct ServedRequest {
  std::string method;
  std::string target;                          // path and query
  std::string path;                            // without the query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct ServedReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When above 0, the body is this many bytes of a repeating pattern,
  // produced while sending, so that huge bodies cost no memory.
  uint64_t generated_size = 0;
  // No Content-Length: the body ends when the connection closes.
  bool omit_length = false;
  // Waits this long before the status line.
  std::chrono::milliseconds delay{0};
  // Waits this long between body pieces of `piece` bytes.
  std::chrono::milliseconds trickle{0};
  size_t piece = 64 << 10;
  // Reads the request and never answers (until the server stops).
  bool stall = false;
};

ServedReply Redirect(int status, std::string location);

class TestHttpServer {
 public:
  using Handler = std::function<ServedReply(const ServedRequest&)>;

  // TLS with the given certificate and key; an empty certificate serves
  // plain HTTP. Listens on 127.0.0.1 at an ephemeral port. Throws when the
  // server cannot start.
  TestHttpServer(std::string cert_pem = "", std::string key_pem = "");
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // Answers requests for exactly `path`; unknown paths get 404.
  void Route(std::string path, Handler handler);
  // A fixed answer.
  void Route(std::string path, ServedReply reply);

  uint16_t Port() const;
  // "https://<host>:<port><path>" (or http), for a host name that the
  // client maps to 127.0.0.1 and that the certificate names.
  std::string Url(std::string_view host, std::string_view path) const;
  std::vector<ServedRequest> Requests() const;
  // Requests received for `path` so far.
  size_t Hits(std::string_view path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The byte at `offset` of a generated body.
inline char GeneratedByte(uint64_t offset) { return static_cast<char>('a' + offset % 26); }

}  // namespace orlix::testing
