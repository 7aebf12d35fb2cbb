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

// A loopback port that was free a moment ago and that no other test process
// hands out while this one lives.
uint16_t FreePort();
// Claims `port` for this process among test processes on this machine; false
// when another holds it. v2ray listens with SO_REUSEPORT, so two test
// processes that chose the same port would both bind it and split its
// connections between them.
bool ClaimPort(uint16_t port);
// True once 127.0.0.1:port accepts a connection, polling for up to ~10 s.
bool WaitForPort(uint16_t port);
// WaitForPort for each of `ports`; false, naming the first that stays shut.
bool WaitForPorts(const std::vector<uint16_t>& ports, std::string& error);

}  // namespace orlix::engine::protocols::testpeer
