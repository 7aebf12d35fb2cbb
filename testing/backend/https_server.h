#pragma once
// A loopback HTTPS server for tests: answers each request through a handler,
// records what it received, and can misbehave on purpose (trickle a body a
// byte at a time, or never answer) so that clients meet hostile peers.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orlix::testing {

struct Received {
  std::string method;
  std::string target;  // path and query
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
  friend class HttpsServer;
  void Bind(std::function<void(Reply)> sink);
  void Unbind();
  mutable std::mutex mu_;
  std::function<void(Reply)> sink_;
  std::unique_ptr<Reply> early_;
  bool answered_ = false;
};

struct Reply {
  enum class Mode {
    kNormal,
    kTrickle,   // headers at once, then the body a byte per trickleGap
    kHang,      // read the request, never answer
    kDeferred,  // read the request, answer when `deferred` says
  };
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  Mode mode = Mode::kNormal;
  std::chrono::milliseconds trickleGap{100};
  // Chunked transfer: the client learns the size only by reading.
  bool chunked = false;
  std::shared_ptr<Deferred> deferred;
};

// "127.a.b.<last>" with a and b fixed at random once per process, so that
// servers on a fixed port (443) do not meet those of another test program.
std::string UniqueLoopbackAddress(int last);

class HttpsServer {
 public:
  using Handler = std::function<Reply(const Received&)>;

  // Serves TLS with the given PEM certificate chain and key on a loopback
  // address, at an ephemeral port unless one is given. Throws when the
  // address cannot be bound (port 443 needs the right to bind low ports).
  HttpsServer(const std::string& certChainPem, const std::string& keyPem, Handler handler,
              const std::string& address = "127.0.0.1", uint16_t port = 0);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  uint16_t Port() const;
  std::vector<Received> Requests() const;
  void SetHandler(Handler handler);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orlix::testing
