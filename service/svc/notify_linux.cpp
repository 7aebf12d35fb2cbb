/*
 * Reports service state to the manager as datagrams on the Unix socket named by NOTIFY_SOCKET.
 * Each Notify opens its own socket, and failures are dropped.
 */
#include "service/svc/notify_linux.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "common/posix/fd.h"

namespace orlix::svc {

std::optional<ServiceManagerLink> ServiceManagerLink::FromEnvironment() {
  const char* socket = ::getenv("NOTIFY_SOCKET");
  // The parent must be process 1, so a process that merely inherited the variable gets no link.
  if (socket == nullptr || *socket == '\0' || ::getppid() != 1) return std::nullopt;
  ServiceManagerLink link{std::string(socket)};
  ::unsetenv("NOTIFY_SOCKET");
  return link;
}

void ServiceManagerLink::Notify(std::string_view state) const {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Keeps one byte free for the terminating zero.
  if (socket_.size() >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, socket_.data(), socket_.size());
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';  // an abstract name
  // Counts only the name's bytes, because in an abstract name trailing zeros would be significant.
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_.size());
  posix::Fd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return;
  (void)::sendto(fd.get(), state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), len);
}

}  // namespace orlix::svc
