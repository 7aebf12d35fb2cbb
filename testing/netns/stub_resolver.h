#pragma once
// Test support on Linux: a DNS forwarder on a loopback address inside a
// namespace, as a system's local stub resolver is (systemd-resolved's on
// 127.0.0.53): it takes queries over UDP and asks one upstream server for
// each, from an ordinary socket of its own.

#include <netinet/in.h>

#include <memory>
#include <string>
#include <thread>

#include "common/error.h"

namespace orlix::netns {

class StubResolver {
 public:
  static Result<std::unique_ptr<StubResolver>> Start(const std::string& ns, const std::string& listen,
                                                     const std::string& upstream);
  ~StubResolver();
  StubResolver(const StubResolver&) = delete;
  StubResolver& operator=(const StubResolver&) = delete;

 private:
  StubResolver(int listener, int upstream, const sockaddr_in& server, int stop);
  void Serve();
  int listener_, upstream_, stop_;
  sockaddr_in server_;
  std::thread thread_;
};

}  // namespace orlix::netns
