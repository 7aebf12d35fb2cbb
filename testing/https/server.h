#pragma once
// A loopback HTTP or HTTPS server for tests: routes by path or answers every
// request through one handler, records what it received, and can misbehave
// on purpose (late, stalled, trickled, huge, without a length, or held until
// the test says) so that clients meet hostile peers.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orlix::testing {

struct Received {
  std::string method;
  std::string target;                          // path and query
  std::string path;                            // without the query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct Reply;

// An answer given later, from any thread: a test holds a request at the
// server until it has done what must happen while the request is out.
class Deferred {
 public:
  // Sends `reply` for the held request, or keeps it for the request still
  // to come.
  void Answer(Reply reply);
  // True once a request waits on this.
  bool Holding() const;

 private:
  friend class TestHttpServer;
  void Bind(std::function<void(Reply)> sink);
  void Unbind();
  mutable std::mutex mu_;
  std::function<void(Reply)> sink_;
  std::unique_ptr<Reply> early_;
  bool answered_ = false;
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string contentType = "application/json";  // none when empty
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
  // Chunked transfer: the client learns the size only by reading.
  bool chunked = false;
  // Reads the request and answers when `deferred` says.
  std::shared_ptr<Deferred> deferred;
};

Reply Redirect(int status, std::string location);

// The byte at `offset` of a generated body.
inline char GeneratedByte(uint64_t offset) { return static_cast<char>('a' + offset % 26); }

// "127.a.b.<last>" with a and b fixed at random once per process, so that
// servers on a fixed port (443) do not meet those of another test program.
std::string UniqueLoopbackAddress(int last);

class TestHttpServer {
 public:
  using Handler = std::function<Reply(const Received&)>;

  // TLS with the given certificate chain and key; an empty certificate
  // serves plain HTTP. `handler` answers the paths no Route names (none:
  // 404). Listens on `address` at an ephemeral port unless one is given;
  // throws when it cannot (port 443 needs the right to bind low ports).
  explicit TestHttpServer(std::string cert_pem = "", std::string key_pem = "", Handler handler = nullptr,
                          const std::string& address = "127.0.0.1", uint16_t port = 0);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // Answers requests for exactly `path`.
  void Route(std::string path, Handler handler);
  // A fixed answer.
  void Route(std::string path, Reply reply);
  // Answers the paths without a route.
  void SetHandler(Handler handler);

  uint16_t Port() const;
  // "https://<host>:<port><path>" (or http), for a host name that the
  // client maps to the server's address and that the certificate names.
  std::string Url(std::string_view host, std::string_view path) const;
  std::vector<Received> Requests() const;
  // Requests received for `path` so far.
  size_t Hits(std::string_view path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orlix::testing
