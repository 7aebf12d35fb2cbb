// Unix-socket transport. The socket is made under a temporary name, given its
// mode and group, and only then renamed into place, so no client ever finds
// it with wider access than 0660.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/format.h"
#include "common/fs.h"
#include "common/posix/error.h"
#include "common/posix/fd.h"
#include "service/ipc/pipe.h"

namespace orlix::ipc {

namespace {

// The path must fit together with its terminating zero, which the copy brings along. On Linux
// sun_path has 108 bytes, so 107 is the longest path accepted.
Result<sockaddr_un> Address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  if (s.size() >= sizeof(addr.sun_path)) return Fail(Sprintf("socket path too long: %s", s));
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

// Milliseconds left until `deadline` for poll: -1 without one, 0 when passed.
int PollTimeout(const Deadline& deadline) {
  if (!deadline) return -1;
  // Rounding up turns 0.4 ms left into 1 rather than 0, so that poll does not report a time-out
  // before the deadline has passed.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX));
}

// Expects a non-blocking descriptor: each call tries the socket first and polls only on EAGAIN,
// which is where the deadline takes effect. On a blocking descriptor recv or send would wait
// without regard to it. deadline_ is a plain field, so set it while no other thread reads or
// writes; interrupted_ is atomic because Interrupt may come from any thread.
class SocketConn final : public PipeConn {
 public:
  explicit SocketConn(posix::Fd fd) : fd_(std::move(fd)) {}

  Result<size_t> Read(char* buf, size_t n) override {
    for (;;) {
      // Tested again after each wait: a local shutdown makes recv return 0, which the caller would
      // take for the peer closing the stream.
      if (interrupted_) return Fail("read: connection closed");
      ssize_t got = ::recv(fd_.get(), buf, n, 0);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return Fail(posix::ErrnoError("read", errno));
      if (auto r = wait(POLLIN, "read"); !r) return Fail(r.error());
    }
  }

  Result<void> Write(std::string_view data) override {
    while (!data.empty()) {
      if (interrupted_) return Fail("write: connection closed");
      // MSG_NOSIGNAL makes a vanished peer an EPIPE error instead of a SIGPIPE, which by default
      // ends the process. A send may take only part of the data; the loop goes on with the rest.
      ssize_t put = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
      if (put >= 0) {
        data.remove_prefix(static_cast<size_t>(put));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return Fail(posix::ErrnoError("write", errno));
      if (auto r = wait(POLLOUT, "write"); !r) return r;
    }
    return {};
  }

  void SetDeadline(Deadline deadline) override { deadline_ = deadline; }

  void Interrupt() override {
    // Set before the shutdown, so that a thread woken by it finds the flag. The descriptor is shut
    // down but not closed, so its number cannot be reused while another thread is still in a call
    // on it.
    interrupted_ = true;
    ::shutdown(fd_.get(), SHUT_RDWR);
  }

 private:
  Result<void> wait(short events, std::string_view what) {
    pollfd p{fd_.get(), events, 0};
    for (;;) {
      // The time left is worked out anew each round, so signals do not stretch the deadline. A
      // positive result also covers an error or hang-up on the socket; the caller's repeated recv
      // or send then reports it.
      int n = ::poll(&p, 1, PollTimeout(deadline_));
      if (n > 0) return {};
      if (n == 0) return Fail(Error(Sprintf("%s: deadline exceeded", what)).WithKind(kTimeoutKind));
      if (errno != EINTR) return Fail(posix::ErrnoError(what, errno));
    }
  }

  posix::Fd fd_;
  Deadline deadline_;
  std::atomic<bool> interrupted_{false};
};

// Accept waits on the listening socket and on the read end of a pipe at once. Close sets closed_
// and writes one byte to that pipe; nobody reads the byte, so the pipe stays readable and wakes
// any Accept that was already polling.
class SocketListener final : public PipeListener {
 public:
  SocketListener(posix::Fd fd, posix::Fd wake_read, posix::Fd wake_write, std::filesystem::path path, ino_t ino)
      : fd_(std::move(fd)), wake_read_(std::move(wake_read)), wake_write_(std::move(wake_write)),
        path_(std::move(path)), ino_(ino) {}
  ~SocketListener() override { Close(); }

  Result<std::unique_ptr<PipeConn>> Accept() override {
    for (;;) {
      pollfd p[2] = {{fd_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
      if (closed_) return Fail("accept: listener closed");
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return Fail(posix::ErrnoError("accept", errno));
      }
      if (closed_ || p[1].revents != 0) return Fail("accept: listener closed");
      // On Linux an accepted socket does not inherit O_NONBLOCK from the listener, so it is asked
      // for here; SocketConn depends on it.
      int c = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c >= 0) return std::make_unique<SocketConn>(posix::Fd(c));
      // Running out of descriptors or a client that gave up must not end
      // the service's front door; pause briefly and accept again.
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // The client that could not be accepted keeps the socket readable, so without the pause
        // poll would return at once and the loop would spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      return Fail(posix::ErrnoError("accept", errno));
    }
  }

  void Close() override {
    // The destructor calls Close too; the exchange lets only the first call write the wake byte
    // and remove the name.
    if (closed_.exchange(true)) return;
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_write_.get(), &b, 1);
    // Remove the name only while it is still ours, not a successor's socket.
    struct stat st{};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_ino == ino_) ::unlink(path_.c_str());
  }

 private:
  posix::Fd fd_, wake_read_, wake_write_;
  std::filesystem::path path_;
  ino_t ino_;
  std::atomic<bool> closed_{false};
};

// The socket starts out blocking, which DialPipe needs for its connect.
Result<posix::Fd> NewSocket() {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(posix::ErrnoError("socket", errno));
  return posix::Fd(fd);
}

// A socket file left behind by a dead service is removed; one that answers
// belongs to a running service and is never taken over.
Result<void> ClearStale(const std::filesystem::path& path, const sockaddr_un& addr) {
  struct stat st{};
  // lstat does not follow links, so a symbolic link at this path is refused below as not being a
  // socket, whatever it points to.
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (!S_ISSOCK(st.st_mode)) return Fail(Sprintf("%s exists and is not a socket", path.string()));
  auto probe = NewSocket();
  if (!probe) return Fail(probe.error());
  if (::connect(probe->get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
    return Fail(Sprintf("%s is in use by another process", path.string()));
  // ENOENT means the file went away in the meantime, which is the wanted outcome.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(posix::ErrnoError("remove stale socket", errno));
  return {};
}

}  // namespace

// For kPipeName the part after the last backslash is "orlix-net", giving
// /run/orlix-net/orlix-net.sock by default. An empty ORLIX_PIPE_DIR counts as unset.
std::filesystem::path SocketPath(std::string_view pipe_name) {
  const char* dir = std::getenv("ORLIX_PIPE_DIR");
  std::filesystem::path base = (dir != nullptr && *dir != '\0') ? fs::FromUtf8(dir) : "/run/orlix-net";
  size_t cut = pipe_name.find_last_of("\\/");
  std::string_view leaf = cut == std::string_view::npos ? pipe_name : pipe_name.substr(cut + 1);
  return base / fs::FromUtf8(std::string(leaf) + ".sock");
}

Result<std::unique_ptr<PipeListener>> ListenPipe(std::string_view name, const ListenOptions& options) {
  std::filesystem::path path = SocketPath(name);
  std::filesystem::path tmp = path;
  // The process id keeps two starting processes off each other's temporary file, and staying in
  // the same folder lets rename work within one file system.
  tmp += Sprintf(".%d.tmp", static_cast<int>(::getpid()));
  auto addr = Address(path);
  // The temporary path is the longer one: process id 1234 adds the nine bytes ".1234.tmp", so it
  // can be too long where the final path still fits.
  auto tmp_addr = Address(tmp);
  if (!addr) return Fail(addr.error());
  if (!tmp_addr) return Fail(tmp_addr.error());

  // This value means "no group asked for" here, and chown itself reads it as "leave unchanged".
  gid_t gid = static_cast<gid_t>(-1);
  if (!options.group.empty()) {
    group g{}, *found = nullptr;
    std::string buf(16384, '\0');
    // An unknown group is no error to getgrnam_r: it returns 0 and leaves found null, so both have
    // to be tested.
    if (::getgrnam_r(options.group.c_str(), &g, buf.data(), buf.size(), &found) != 0 || found == nullptr)
      return Fail(Sprintf("pipe group %q not found", options.group));
    gid = g.gr_gid;
  }
  // systemd makes the folder for the service; a console run makes it itself.
  if (auto r = fs::MakeDirs(path.parent_path()); !r) return Fail(r.error());
  if (auto r = ClearStale(path, *addr); !r) return Fail(r.error());

  auto fd = NewSocket();
  if (!fd) return Fail(fd.error());
  ::unlink(tmp.c_str());
  if (::bind(fd->get(), reinterpret_cast<const sockaddr*>(&*tmp_addr), sizeof *tmp_addr) != 0)
    return Fail(posix::ErrnoError(Sprintf("bind %s", tmp.string()), errno));
  auto fail = [&](std::string_view what) {
    // Saved first because unlink may overwrite errno.
    int e = errno;
    ::unlink(tmp.c_str());
    return Fail(posix::ErrnoError(what, e));
  };
  // The mode bind gives the file depends on the process's umask, so it is set outright.
  if (::chmod(tmp.c_str(), 0660) != 0) return fail("chmod socket");
  if (gid != static_cast<gid_t>(-1) && ::chown(tmp.c_str(), static_cast<uid_t>(-1), gid) != 0)
    return fail("chown socket");
  // Listening starts before the rename, so a client that finds the final name can connect at once
  // instead of being refused.
  if (::listen(fd->get(), SOMAXCONN) != 0) return fail("listen");
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("rename socket");
  // Renaming keeps the inode, so the number read here identifies the bound socket when Close later
  // checks the path.
  struct stat st{};
  ::lstat(path.c_str(), &st);

  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    // The socket already bears its final name, so the cleanup removes path; the fail helper would
    // look for tmp.
    int e = errno;
    ::unlink(path.c_str());
    return Fail(posix::ErrnoError("pipe", e));
  }
  return std::make_unique<SocketListener>(std::move(*fd), posix::Fd(wake[0]), posix::Fd(wake[1]), path, st.st_ino);
}

// The timeout bounds only the connect: 1500 ms becomes 1 s and 500000 microseconds in the socket
// option. Later reads and writes are bounded by SetDeadline.
Result<std::unique_ptr<PipeConn>> DialPipe(std::string_view name, std::chrono::milliseconds timeout) {
  auto addr = Address(SocketPath(name));
  if (!addr) return Fail(addr.error());
  auto fd = NewSocket();
  if (!fd) return Fail(fd.error());
  // A full backlog makes connect wait; the send time-out bounds that wait.
  timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
  ::setsockopt(fd->get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  while (::connect(fd->get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    if (errno == EINTR) continue;
    return Fail(posix::ErrnoError("connect", errno));
  }
  timeval none{};
  ::setsockopt(fd->get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  // Switched only after connecting, because a non-blocking connect to a full backlog fails at once
  // with EAGAIN instead of waiting.
  int flags = ::fcntl(fd->get(), F_GETFL);
  ::fcntl(fd->get(), F_SETFL, flags | O_NONBLOCK);
  return std::make_unique<SocketConn>(std::move(*fd));
}

}  // namespace orlix::ipc
