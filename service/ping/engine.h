#pragma once
// What a probe needs from the proxy engine: start a short-lived instance from
// a configuration document and open TCP connections through it. The service
// serves it with the real engine; the seam keeps the exchange logic
// independent of how the engine does its I/O.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace orlix::ping {

// The connection a latency probe measures over: its requests to the check
// endpoint and their answers, through whatever carries the probe (an engine
// instance; a plain socket or fixed bytes in tests). Blocking; destroying it
// closes it.
class ProbeConn {
 public:
  virtual ~ProbeConn() = default;
  // Reads at least one byte; 0 when the peer ended the connection.
  virtual Result<size_t> Read(std::span<char> buffer) = 0;
  virtual Result<void> Write(std::string_view data) = 0;
  // Makes pending and later reads and writes fail. Callable from any thread
  // while another thread is blocked in Read or Write.
  virtual void Abort() = 0;
};

// A started engine instance; destroying it closes it.
class Instance {
 public:
  virtual ~Instance() = default;
  // host:port through the instance's first outbound, within `timeout`.
  virtual Result<std::unique_ptr<ProbeConn>> DialTCP(const std::string& host, uint16_t port,
                                                     std::chrono::milliseconds timeout) = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;
  // Parses `config` (the engine's JSON dialect), creates and starts an instance.
  virtual Result<std::unique_ptr<Instance>> Start(std::string_view config) = 0;
};

}  // namespace orlix::ping
