/*
 * Relays DNS queries as raw datagrams, without parsing them, between a listening socket and one
 * upstream server. Start opens both sockets in the namespace and hands them to an object whose
 * thread runs Serve until the destructor writes to an eventfd. The object owns all three
 * descriptors and closes them only after that thread has ended.
 */
#include "testing/netns/stub_resolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>

#include "common/format.h"
#include "testing/netns/netns.h"

namespace orlix::netns {
namespace {

Result<sockaddr_in> Port53(const std::string& ip) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(53);
  if (::inet_pton(AF_INET, ip.c_str(), &at.sin_addr) != 1) return Fail(Errorf("stub resolver: bad address %q", ip));
  return at;
}

}  // namespace

Result<std::unique_ptr<StubResolver>> StubResolver::Start(const std::string& ns, const std::string& listen,
                                                          const std::string& upstream) {
  auto local = Port53(listen);
  if (!local) return Fail(local.error());
  auto server = Port53(upstream);
  if (!server) return Fail(server.error());
  // Both sockets are opened by a thread inside the namespace and stay there.
  // The upstream one stays unbound, so each query takes the routes of its
  // moment, the tunnel's once it is up.
  auto opened = std::async(std::launch::async, [&]() -> Result<std::pair<int, int>> {
    if (auto r = EnterNamespace(ns); !r) return Fail(r.error());
    int l = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int u = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (l < 0 || u < 0 || ::bind(l, reinterpret_cast<const sockaddr*>(&*local), sizeof *local) != 0) {
      // Kept first, as the close calls below may overwrite errno.
      int err = errno;
      if (l >= 0) ::close(l);
      if (u >= 0) ::close(u);
      return Fail(Errorf("stub resolver at %s: %s", listen, std::strerror(err)));
    }
    return std::pair{l, u};
  });
  auto sockets = opened.get();
  if (!sockets) return Fail(sockets.error());
  return std::unique_ptr<StubResolver>(
      new StubResolver(sockets->first, sockets->second, *server, ::eventfd(0, EFD_CLOEXEC)));
}

// thread_ is declared last in the class, so the descriptors and server_ are set before Serve
// starts reading them.
StubResolver::StubResolver(int listener, int upstream, const sockaddr_in& server, int stop)
    : listener_(listener), upstream_(upstream), stop_(stop), server_(server), thread_([this] { Serve(); }) {}

// Wake, join, then close: closing earlier would leave Serve polling descriptors that are closed or
// already reused.
StubResolver::~StubResolver() {
  uint64_t one = 1;
  (void)!::write(stop_, &one, sizeof one);
  thread_.join();
  ::close(listener_);
  ::close(upstream_);
  ::close(stop_);
}

void StubResolver::Serve() {
  char buf[1500];
  while (true) {
    // Rebuilt each round with zero revents, so a poll interrupted by a signal falls through to
    // another round.
    pollfd p[2] = {{listener_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
    if (p[1].revents != 0) return;
    if (p[0].revents == 0) continue;
    sockaddr_in client{};
    socklen_t len = sizeof client;
    ssize_t n = ::recvfrom(listener_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&client), &len);
    if (n <= 0 ||
        ::sendto(upstream_, buf, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(&server_), sizeof server_) < 0)
      continue;
    // One query at a time: a stub in a test sees one client.
    pollfd u{upstream_, POLLIN, 0};
    // The stop event is not watched here, so an unanswered query can hold up the destructor for
    // about 3 seconds; the client then gets no reply.
    if (::poll(&u, 1, 3000) <= 0) continue;
    n = ::recv(upstream_, buf, sizeof buf, 0);
    // Sent from the listening socket, so the client sees the reply come from the address it asked.
    if (n > 0) ::sendto(listener_, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&client), len);
  }
}

}  // namespace orlix::netns
