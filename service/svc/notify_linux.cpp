#include "service/svc/notify_linux.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace orlix::svc {

std::optional<ServiceManagerLink> ServiceManagerLink::FromEnvironment() {
  const char* socket = ::getenv("NOTIFY_SOCKET");
  if (socket == nullptr || *socket == '\0' || ::getppid() != 1) return std::nullopt;
  ServiceManagerLink link{std::string(socket)};
  ::unsetenv("NOTIFY_SOCKET");
  return link;
}

void ServiceManagerLink::Notify(std::string_view state) const {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_.size() >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, socket_.data(), socket_.size());
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';  // an abstract name
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_.size());
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  (void)::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), len);
  ::close(fd);
}

}  // namespace orlix::svc
