/*
 * Answers HTTP requests with the address they came from, one connection at a time on a single
 * thread. Start opens the listener on a thread inside the namespace and hands it to the object,
 * whose own thread then waits in Serve for either a connection or the stop eventfd. The destructor
 * signals that eventfd and closes the descriptors after the thread has ended.
 */
#include "testing/netns/peer_server.h"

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

std::string PeerAddress(const sockaddr_in6& peer) {
  char text[INET6_ADDRSTRLEN] = {};
  if (IN6_IS_ADDR_V4MAPPED(&peer.sin6_addr)) {
    ::inet_ntop(AF_INET, &peer.sin6_addr.s6_addr[12], text, sizeof text);
  } else {
    ::inet_ntop(AF_INET6, &peer.sin6_addr, text, sizeof text);
  }
  return text;
}

void Answer(int conn, const std::string& body) {
  // The request is read up to its end so that closing sends no reset.
  std::string request;
  char buf[2048];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    pollfd p{conn, POLLIN, 0};
    // A peer silent for 5 seconds is dropped without an answer, so that it cannot hold up the only
    // serving thread for good.
    if (::poll(&p, 1, 5000) <= 0) return;
    ssize_t n = ::read(conn, buf, sizeof buf);
    if (n <= 0) return;
    request.append(buf, static_cast<size_t>(n));
  }
  std::string reply = Sprintf("HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s", body.size(), body);
  (void)!::write(conn, reply.data(), reply.size());
}

}  // namespace

Result<std::unique_ptr<PeerServer>> PeerServer::Start(const std::string& ns, uint16_t port) {
  // The socket is opened by a thread inside the namespace; it stays there
  // whichever thread serves it.
  auto opened = std::async(std::launch::async, [&]() -> Result<int> {
    if (auto r = EnterNamespace(ns); !r) return Fail(r.error());
    int s = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int no = 0, yes = 1;
    ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in6 at{};
    at.sin6_family = AF_INET6;
    at.sin6_port = htons(port);
    at.sin6_addr = in6addr_any;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(s, 64) != 0) {
      int err = errno;
      if (s >= 0) ::close(s);
      return Fail(Errorf("peer server on port %d: %s", port, std::strerror(err)));
    }
    return s;
  });
  auto listener = opened.get();
  if (!listener) return Fail(listener.error());
  return std::unique_ptr<PeerServer>(new PeerServer(*listener, ::eventfd(0, EFD_CLOEXEC)));
}

// thread_ is declared last, so both descriptors are set before Serve starts to read them.
PeerServer::PeerServer(int listener, int stop) : listener_(listener), stop_(stop), thread_([this] { Serve(); }) {}

PeerServer::~PeerServer() {
  uint64_t one = 1;
  (void)!::write(stop_, &one, sizeof one);
  // Joining before the closes keeps Serve from polling descriptors that are closed or already
  // reused.
  thread_.join();
  ::close(listener_);
  ::close(stop_);
}

void PeerServer::Serve() {
  while (true) {
    pollfd p[2] = {{listener_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
    if (p[1].revents != 0) return;
    // After EINTR both revents are still 0, so this polls again.
    if (p[0].revents == 0) continue;
    sockaddr_in6 peer{};
    socklen_t len = sizeof peer;
    int conn = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (conn < 0) continue;
    Answer(conn, PeerAddress(peer));
    ::close(conn);
  }
}

}  // namespace orlix::netns
