#pragma once
// Test support on Linux: an HTTP server inside a namespace that answers every
// request with the address of the peer it came from, so a test can tell which
// way a connection took.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "common/error.h"

namespace orlix::netns {

class PeerServer {
 public:
  // Listens on every address of namespace `ns` at `port`, IPv4 and IPv6.
  static Result<std::unique_ptr<PeerServer>> Start(const std::string& ns, uint16_t port);
  ~PeerServer();
  PeerServer(const PeerServer&) = delete;
  PeerServer& operator=(const PeerServer&) = delete;

 private:
  PeerServer(int listener, int stop);
  void Serve();
  int listener_, stop_;
  std::thread thread_;
};

}  // namespace orlix::netns
