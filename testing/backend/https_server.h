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

struct Reply {
  enum class Mode {
    kNormal,
    kTrickle,  // headers at once, then the body a byte per trickleGap
    kHang,     // read the request, never answer
  };
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  Mode mode = Mode::kNormal;
  std::chrono::milliseconds trickleGap{100};
  // Chunked transfer: the client learns the size only by reading.
  bool chunked = false;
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
