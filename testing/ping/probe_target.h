#pragma once
// A local connectivity-check endpoint for tests and benchmarks: answers
// "HEAD /generate_204" on 127.0.0.1 in one of the ways real endpoints and
// broken middle boxes do.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orlix::ping {

class ProbeTarget {
 public:
  enum class Behaviour {
    kKeepAlive,       // "HTTP/1.1 204" on every request
    kClose,           // every answer carries "Connection: close"
    kDropAfterFirst,  // answers the first request, then drops the connection
    kStall,           // reads requests and never answers
    kHttp10,          // "HTTP/1.0 204" without keep-alive
  };

  // A GET is answered with "200 OK" and `get_body_bytes` bytes of body
  // (for traffic through a proxy); HEAD as `behaviour` says.
  explicit ProbeTarget(Behaviour behaviour, size_t get_body_bytes = 0);
  ~ProbeTarget();
  ProbeTarget(const ProbeTarget&) = delete;
  ProbeTarget& operator=(const ProbeTarget&) = delete;

  uint16_t Port() const { return port_; }
  // Runs before each answer with the connection's number (from 0) and the
  // request's number on it (from 0); tests move a fake clock here.
  void BeforeAnswer(std::function<void(int connection, int request)> hook);

  int Accepted();
  int Open();
  int MaxOpen();
  // The requests received, as sent (request line and headers).
  std::vector<std::string> Requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

}  // namespace orlix::ping
