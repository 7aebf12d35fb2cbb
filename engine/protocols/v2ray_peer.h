#pragma once
// Test support: a real v2ray process as the server peer, configured by JSON
// handed over on its standard input, stopped when the object goes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orlix::engine::protocols::testpeer {

class V2rayProcess {
 public:
  // Starts v2ray with `config`; returns null (with `error`) when it cannot
  // be started. Waits until every port in `ports` accepts connections.
  static std::unique_ptr<V2rayProcess> Start(const std::string& config, const std::vector<uint16_t>& ports,
                                             std::string& error);
  ~V2rayProcess();

 private:
  struct Impl;
  explicit V2rayProcess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A loopback port that was free a moment ago.
uint16_t FreePort();
// True once 127.0.0.1:port accepts a connection, polling for up to ~10 s.
bool WaitForPort(uint16_t port);

}  // namespace orlix::engine::protocols::testpeer
