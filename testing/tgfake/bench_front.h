#pragma once
// A WebSocket front for throughput benchmarks: it terminates TLS and walks
// the WebSocket frames like the real front, but only counts payload bytes
// (sink) or only sends them (source), so that the proxy, not the rig, is what
// gets measured. Every connection has its own thread with blocking OpenSSL
// straight on the socket.

#include <cstdint>
#include <memory>

#include "testing/certs/certs.h"

namespace orlix::tgfake {

class BenchWsFront {
 public:
  enum class Mode {
    kSink,    // counts the payload of the messages after the relay's first one
    kSource,  // after the relay's first message, sends binary messages until the peer goes away
  };
  BenchWsFront(testing::KeyPair cert, Mode mode);
  ~BenchWsFront();
  int Port() const;
  // Payload bytes received (sink) or sent (source) after first packets, over all sessions.
  uint64_t PayloadBytes() const;
  // Sessions whose first message was not a valid relay hello, or whose frames broke the client rules.
  int Violations() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orlix::tgfake
