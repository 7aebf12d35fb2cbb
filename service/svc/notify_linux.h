#pragma once
// Reports to the service manager that started this process: systemd's
// notify protocol, one datagram of "NAME=value" lines on $NOTIFY_SOCKET.

#include <optional>
#include <string>
#include <string_view>

namespace orlix::svc {

class ServiceManagerLink {
 public:
  // The link when the service manager started this process: its parent is
  // PID 1 and it was given a notify socket. The variable is taken out of the
  // environment, so that programs the service starts cannot report for it.
  static std::optional<ServiceManagerLink> FromEnvironment();

  // Sends one report ("READY=1", "STOPPING=1"); a lost report is not an error
  // of the service's (the manager then judges it by its time-outs).
  void Notify(std::string_view state) const;

 private:
  explicit ServiceManagerLink(std::string socket) : socket_(std::move(socket)) {}
  std::string socket_;
};

}  // namespace orlix::svc
