// An event is a datagram socket. It is bound under a temporary name, given
// mode 0600 and then hard-linked to its real name, which fails while the name
// exists: two processes starting at once cannot both own it. A name whose
// socket no process holds any more (its owner died) is taken over.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/namedevent/named_event.h"
#include "common/format.h"
#include "common/posix/error.h"
#include "common/posix/fd.h"

namespace orlix::namedevent {

namespace {

// Runs again on every PathOf call, so Create and Signal both follow the variable's current value.
// A relative path is refused because its meaning would depend on the working directory.
Result<std::string> RuntimeDir() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir == nullptr || dir[0] != '/') return Fail("named events: XDG_RUNTIME_DIR is not set");
  struct stat st{};
  // lstat does not follow a link at the end of the path, so the owner and mode checked next belong
  // to the entry itself.
  if (::lstat(dir, &st) != 0) return Fail(posix::ErrnoError(Sprintf("named events: %s", dir), errno));
  // 077 covers every group and other permission: 0755 & 077 is 055 and is refused, 0700 & 077 is 0
  // and passes.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return Fail(Sprintf("named events: %s is not a private folder of this user", dir));
  return std::string(dir);
}

Result<std::string> PathOf(std::string_view name) {
  constexpr std::string_view kLocal = "Local\\";
  if (name.substr(0, kLocal.size()) == kLocal) name.remove_prefix(kLocal.size());
  // No leading dot and no slash means the result is a direct child of the runtime folder:
  // "Local\../x" fails on both counts.
  bool ok = !name.empty() && name.front() != '.';
  for (char c : name) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_');
  if (!ok) return Fail(Sprintf("named events: unusable name %q", name));
  auto dir = RuntimeDir();
  if (!dir) return Fail(dir.error());
  return *dir + "/" + std::string(name);
}

Result<sockaddr_un> Address(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The >= keeps room for the terminating zero that the memcpy below copies too.
  if (path.size() >= sizeof a.sun_path) return Fail(Sprintf("named events: path too long: %s", path));
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return a;
}

// True when a live socket answers at `path`.
bool Live(const sockaddr_un& addr) {
  // Connecting a datagram socket queues no message, so probing a name does not set its event.
  posix::Fd probe(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  return probe.get() >= 0 && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

// One name this process owns. fd must stay open as long as the name is in use: once it is closed,
// Live no longer gets a connection and the next Bind takes the path over.
struct Bound {
  posix::Fd fd;
  std::string path;
  // Inode of the socket file, read under the temporary name. A hard link shares it, so the
  // destructor can tell this file from a successor's at the same path.
  ino_t ino = 0;
};

Result<Bound> Bind(const std::string& path) {
  auto addr = Address(path);
  if (!addr) return Fail(addr.error());
  static std::atomic<int> serial{0};
  // Process id and serial keep processes and threads apart, as in "<path>.1234.0.tmp". The name
  // stays in the same folder because a hard link cannot cross file systems. Being the longer one,
  // it also decides how long a path may be.
  std::string tmp = Sprintf("%s.%d.%d.tmp", path, static_cast<int>(::getpid()), serial++);
  auto tmp_addr = Address(tmp);
  if (!tmp_addr) return Fail(tmp_addr.error());
  posix::Fd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return Fail(posix::ErrnoError("named events: socket", errno));
  // SO_PASSCRED makes the kernel attach the sender's credentials to what is received; drain
  // ignores messages without them. It is set before bind, so before anyone can send.
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &one, sizeof one);
  ::unlink(tmp.c_str());
  // bind creates the file with a mode that depends on the umask. The chmod has to come before the
  // link, or the real name would show for a moment with that mode.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*tmp_addr), sizeof *tmp_addr) != 0)
    return Fail(posix::ErrnoError(Sprintf("named events: bind %s", tmp), errno));
  ::chmod(tmp.c_str(), 0600);
  struct stat st{};
  ::lstat(tmp.c_str(), &st);
  // Attempts 0, 1 and 2 try the link, so at most two stale names are removed. A third EEXIST comes
  // back as the plain errno error, without kExists.
  for (int attempt = 0;; ++attempt) {
    if (::link(tmp.c_str(), path.c_str()) == 0) break;
    // Saved at once, since the unlink before the error is built may change errno.
    int e = errno;
    if (e != EEXIST || attempt == 2) {
      ::unlink(tmp.c_str());
      return Fail(posix::ErrnoError(Sprintf("named events: %s", path), e));
    }
    if (Live(*addr)) {
      ::unlink(tmp.c_str());
      return Fail(Error(Sprintf("named events: %s is held by another process", path)).WithKind(kExists));
    }
    ::unlink(path.c_str());  // left behind by a process that died
  }
  ::unlink(tmp.c_str());
  return Bound{std::move(fd), path, st.st_ino};
}

class SocketEvents final : public Events {
 public:
  explicit SocketEvents(std::vector<Bound> bound) : bound_(std::move(bound)) {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  }
  ~SocketEvents() override {
    // No Wait may still be running here, as the members it uses are about to go. The names are
    // removed while the sockets are open, because bound_ is destroyed only after this body.
    Close();
    for (const auto& b : bound_) {
      // Remove the name only while it is still ours, not a successor's.
      struct stat st{};
      if (::lstat(b.path.c_str(), &st) == 0 && st.st_ino == b.ino) ::unlink(b.path.c_str());
    }
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
  }

  Result<size_t> Wait() override {
    // The poll entries follow bound_, with the wake pipe last, so entry i is names[i] of Create.
    // With two events, p has three entries and the loop below looks at 0 and 1.
    std::vector<pollfd> p;
    for (const auto& b : bound_) p.push_back({b.fd.get(), POLLIN, 0});
    p.push_back({wake_[0], POLLIN, 0});
    for (;;) {
      if (closed_) return Fail("named events: closed");
      if (::poll(p.data(), p.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return Fail(posix::ErrnoError("named events: wait", errno));
      }
      if (closed_ || p.back().revents != 0) return Fail("named events: closed");
      for (size_t i = 0; i + 1 < p.size(); ++i) {
        // The lowest set index wins; the others stay queued for the next Wait. When only other
        // users' messages were queued, drain returns false and the poll starts again.
        if (p[i].revents != 0 && drain(bound_[i].fd.get())) return i;
      }
    }
  }

  void Close() override {
    // The flag is set before the write, so a Wait woken by the pipe finds it. Only the first call
    // writes, and the byte is never read, which keeps the pipe readable for later polls.
    if (closed_.exchange(true)) return;
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &b, 1);
  }

 private:
  // Reads every queued signal; true when one came from this user.
  static bool drain(int fd) {
    bool ours = false;
    for (;;) {
      // One byte is enough: recvmsg drops the rest of a longer datagram, and an empty one returns
      // 0 and is consumed as well.
      char byte;
      iovec iov{&byte, 1};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      // Normally EAGAIN on an empty queue. Emptying it is what turns several signals into one.
      if (::recvmsg(fd, &msg, MSG_DONTWAIT) < 0) return ours;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_CREDENTIALS) continue;
        ucred cred;
        std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
        ours = ours || cred.uid == ::getuid();
      }
    }
  }

  std::vector<Bound> bound_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> closed_{false};
};

}  // namespace

// The IfExists argument is unnamed because both values act alike here. A name listed twice fails
// with kExists, since the second Bind finds the first one's socket live.
Result<std::unique_ptr<Events>> Create(const std::vector<std::string>& names, IfExists) {
  std::vector<Bound> bound;
  for (const auto& name : names) {
    auto path = PathOf(name);
    if (!path) return Fail(path.error());
    auto b = Bind(*path);
    if (!b) {
      // Closing a socket does not remove its file, so the names made so far are unlinked by hand;
      // their descriptors close with `bound`.
      for (const auto& made : bound) ::unlink(made.path.c_str());
      return Fail(b.error());
    }
    bound.push_back(std::move(*b));
  }
  return std::make_unique<SocketEvents>(std::move(bound));
}

Result<bool> Signal(std::string_view name) {
  auto path = PathOf(name);
  if (!path) return Fail(path.error());
  auto addr = Address(*path);
  if (!addr) return Fail(addr.error());
  posix::Fd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return Fail(posix::ErrnoError("named events: socket", errno));
  char byte = 1;
  if (::sendto(fd.get(), &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&*addr),
               sizeof *addr) == 1)
    return true;
  // ENOENT means there is no such file, ECONNREFUSED that the file has no open socket behind it.
  // Both mean that nobody has the event.
  if (errno == ENOENT || errno == ECONNREFUSED) return false;
  if (errno == EAGAIN) return true;  // signals are queued already: one is as good as many
  return Fail(posix::ErrnoError(Sprintf("named events: signal %s", *path), errno));
}

}  // namespace orlix::namedevent
