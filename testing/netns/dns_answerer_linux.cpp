/*
 * Answers DNS queries over UDP from a fixed table, on a thread of its own. Start opens one socket
 * per address inside the namespace and hands them to the object, whose thread polls them together
 * with an eventfd. Answer builds the reply to each datagram, and the destructor signals the
 * eventfd to end that loop.
 */
#include "testing/netns/dns_answerer.h"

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
#include "common/strings.h"
#include "testing/netns/netns.h"

namespace orlix::netns {

Result<std::unique_ptr<DnsAnswerer>> DnsAnswerer::Start(const std::string& ns, const std::vector<std::string>& listen,
                                                        std::map<std::string, std::string> answers) {
  // Entering the namespace on a separate thread leaves the caller's where it is. A socket stays in
  // the namespace it was created in, whichever thread uses it later.
  auto opened = std::async(std::launch::async, [&]() -> Result<std::vector<int>> {
    if (auto r = EnterNamespace(ns); !r) return Fail(r.error());
    std::vector<int> sockets;
    for (const auto& ip : listen) {
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_port = htons(53);
      int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (::inet_pton(AF_INET, ip.c_str(), &at.sin_addr) != 1 || s < 0 ||
          ::bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        // Saved first, since close may overwrite errno.
        int err = errno;
        if (s >= 0) ::close(s);
        for (int o : sockets) ::close(o);
        return Fail(Errorf("dns answerer at %s: %s", ip, std::strerror(err)));
      }
      sockets.push_back(s);
    }
    return sockets;
  });
  auto sockets = opened.get();
  if (!sockets) return Fail(sockets.error());
  return std::unique_ptr<DnsAnswerer>(new DnsAnswerer(std::move(*sockets), std::move(answers), ::eventfd(0, EFD_CLOEXEC)));
}

// The thread is the last member declared, so the others are ready before Serve reads them.
DnsAnswerer::DnsAnswerer(std::vector<int> sockets, std::map<std::string, std::string> answers, int stop)
    : sockets_(std::move(sockets)), answers_(std::move(answers)), stop_(stop), thread_([this] { Serve(); }) {}

DnsAnswerer::~DnsAnswerer() {
  uint64_t one = 1;
  (void)!::write(stop_, &one, sizeof one);
  // Serve must have ended before the descriptors it polls are closed.
  thread_.join();
  for (int s : sockets_) ::close(s);
  ::close(stop_);
}

void DnsAnswerer::Serve() {
  std::vector<pollfd> fds;
  for (int s : sockets_) fds.push_back({s, POLLIN, 0});
  fds.push_back({stop_, POLLIN, 0});
  char buf[1500];
  while (true) {
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    if (fds.back().revents != 0) return;
    for (size_t i = 0; i + 1 < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      sockaddr_storage client{};
      socklen_t len = sizeof client;
      ssize_t n = ::recvfrom(fds[i].fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&client), &len);
      if (n <= 0) continue;
      std::string reply = Answer(std::string(buf, static_cast<size_t>(n)));
      if (!reply.empty()) ::sendto(fds[i].fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&client), len);
    }
  }
}

// The query with the answer bit set and, for a known name's A query, one
// answer record pointing back at the question's name.
std::string DnsAnswerer::Answer(const std::string& query) const {
  if (query.size() < 12) return {};
  std::string name;
  size_t at = 12;
  // Labels are a length byte and that many characters: 2 "vk" 3 "com" 0 gives "vk.com" and moves
  // `at` from 12 to 19. A length above 63 or past the end gives an empty reply, which Serve does
  // not send.
  while (at < query.size() && query[at] != 0) {
    size_t label = static_cast<uint8_t>(query[at]);
    if (label > 63 || at + 1 + label > query.size()) return {};
    name += (name.empty() ? "" : ".") + query.substr(at + 1, label);
    at += 1 + label;
  }
  // The name's zero byte, the type and the class take 5 bytes.
  if (at + 5 > query.size()) return {};
  const bool a_query = query[at + 1] == 0 && query[at + 2] == 1;
  std::string reply = query.substr(0, at + 5);
  reply[2] = static_cast<char>(0x80 | (query[2] & 0x01));  // a response; recursion desired as asked
  reply[3] = static_cast<char>(0x80);                      // recursion available, no error
  // The reply ends after the question, so the counts of the later sections must be zero.
  reply[6] = reply[7] = reply[8] = reply[9] = reply[10] = reply[11] = 0;
  auto it = answers_.find(ToLower(name));
  in_addr address{};
  if (!a_query || it == answers_.end() || ::inet_pton(AF_INET, it->second.c_str(), &address) != 1) return reply;
  reply[7] = 1;
  // The explicit length keeps the zero bytes, the first of which would otherwise end the string.
  reply += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04", 12);
  reply.append(reinterpret_cast<const char*>(&address), 4);
  return reply;
}

}  // namespace orlix::netns
