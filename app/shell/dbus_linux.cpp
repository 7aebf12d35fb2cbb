/*
 * A client's connection to a D-Bus bus over a unix socket, with blocking calls bounded by poll
 * deadlines. Connection::Open connects, authenticates and says Hello, in that order, before it
 * hands the connection out. Call sends a message and reads through Receive until the answer with
 * the same serial arrives. Other messages read meanwhile are parked in waiting_, which Next
 * empties before it reads from the socket itself. Bytes not yet made into a message stay in in_,
 * shared by all of these.
 */
#include "app/shell/dbus_linux.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "app/shell/dbus_address.h"
#include "common/format.h"
#include "common/posix/error.h"

namespace orlix::shell::dbus {

namespace {

constexpr std::chrono::seconds kAuthTimeout{25};
constexpr size_t kMaxAuthLine = 512;
// Bounds what Call parks while it waits; beyond this it fails instead of letting the queue grow.
constexpr size_t kMaxWaiting = 4096;

Result<posix::Fd> ConnectUnix(const UnixAddress& a) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  size_t offset = a.abstract ? 1 : 0;
  // With Linux's 108 bytes of sun_path, a file path may have 107, leaving room for its closing
  // zero, and an abstract name 106 after its leading zero.
  if (a.path.size() + offset >= sizeof sa.sun_path) return Fail(Sprintf("bus socket %q: the name is too long", a.path));
  std::memcpy(sa.sun_path + offset, a.path.data(), a.path.size());
  // An abstract name is taken by its exact length, so a closing zero would become part of the
  // name. For a 6-byte name the length is 2 + 0 + 6 + 1 = 9 as a path and 2 + 1 + 6 + 0 = 9 as an
  // abstract name.
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + a.path.size() + (a.abstract ? 0 : 1));
  posix::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Fail(posix::ErrnoError("bus socket", errno));
  while (::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), length) != 0) {
    if (errno != EINTR) return Fail(posix::ErrnoError(Sprintf("bus socket %q", a.path), errno));
  }
  // A session bus is the user's own; a socket served by anybody else is
  // somebody listening in.
  ucred peer{};
  socklen_t peer_length = sizeof peer;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peer_length) != 0)
    return Fail(posix::ErrnoError("bus socket: peer", errno));
  if (peer.uid != ::getuid()) return Fail(Sprintf("bus socket %q is served by user %d, not by us", a.path, peer.uid));
  return fd;
}

Result<void> WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // Without MSG_NOSIGNAL, writing to a bus that has gone would raise SIGPIPE, which ends the
    // process by default. A short send is continued by the loop.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(posix::ErrnoError("bus: write", errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Waits for input until `deadline`; an error when it passed.
Result<void> WaitReadable(int fd, std::optional<std::chrono::steady_clock::time_point> deadline) {
  for (;;) {
    int ms = -1;
    if (deadline) {
      // Rounded up, so that a remaining 0.4 ms becomes 1 and does not count as passed.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Fail(Error("bus: no answer in time").WithKind("timeout"));
      ms = static_cast<int>(std::min<int64_t>(left.count(), 1 << 30));
    }
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, ms);
    // Also reached on a hangup or socket error, which the caller's read then reports.
    if (r > 0) return {};
    if (r < 0 && errno != EINTR) return Fail(posix::ErrnoError("bus: poll", errno));
  }
}

std::string Hex(std::string_view s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

Result<void> Authenticate(int fd, std::string& rest) {
  // The protocol wants one zero byte before the first command, and a string literal would end
  // there. The user id goes as the hex of its decimal digits: 1000 becomes 31303030.
  std::string hello = std::string(1, '\0') + "AUTH EXTERNAL " + Hex(std::to_string(::getuid())) + "\r\n";
  if (auto w = WriteAll(fd, hello); !w) return w;
  // One deadline for the whole answer, so a bus that sends it byte by byte cannot stretch the
  // wait.
  auto deadline = std::chrono::steady_clock::now() + kAuthTimeout;
  std::string line;
  size_t end;
  while ((end = line.find("\r\n")) == std::string::npos) {
    if (line.size() > kMaxAuthLine) return Fail("bus: the authentication answer is too long");
    if (auto r = WaitReadable(fd, deadline); !r) return r;
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return Fail("bus: the bus closed the connection while authenticating");
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(posix::ErrnoError("bus: read", errno));
    }
    line.append(buf, static_cast<size_t>(n));
  }
  // A read may take in bytes beyond the line. They go to the caller's buffer, here the
  // connection's in_, before the line is cut down, so that Receive starts with them.
  rest = line.substr(end + 2);
  line.resize(end);
  if (!line.starts_with("OK ")) return Fail(Sprintf("bus: authentication refused (%q)", line));
  return WriteAll(fd, "BEGIN\r\n");
}

}  // namespace

Result<Connection> Connection::Open(std::string_view address) {
  auto sockets = ParseAddress(address);
  if (!sockets) return Fail(sockets.error());
  std::optional<Error> last;
  for (const auto& a : *sockets) {
    auto fd = ConnectUnix(a);
    if (!fd) {
      last = fd.error();
      // Only a failed connect moves on to the next socket; once connected, a failed authentication
      // or Hello ends Open.
      continue;
    }
    Connection c(std::move(*fd));
    if (auto auth = Authenticate(c.fd_.get(), c.in_); !auth) return Fail(auth.error());
    // Hello has to be the first call on a new connection; its answer carries the name the bus gave
    // us.
    auto hello = c.CallBus("Hello", {});
    if (!hello) return Fail(Errorf("bus: hello: %w", hello.error()));
    const std::string* name = hello->body.empty() ? nullptr : hello->body[0].Text();
    if (name == nullptr || name->empty()) return Fail("bus: hello: the bus gave no name");
    c.name_ = *name;
    return c;
  }
  // Set whenever this is reached: ParseAddress returns at least one socket, and the loop runs out
  // only if each connect failed.
  return Fail(*last);
}

Result<uint32_t> Connection::Send(Message m) {
  m.serial = ++serial_;
  // Zero is not a valid serial in D-Bus, so a counter that wraps around goes on at 1.
  if (serial_ == 0) m.serial = serial_ = 1;
  if (auto w = WriteAll(fd_.get(), Marshal(m)); !w) return Fail(w.error());
  return m.serial;
}

Result<Message> Connection::Call(Message m, std::chrono::milliseconds timeout) {
  // Taken before the message is moved into Send, for the error text below.
  std::string what = m.member;
  auto serial = Send(std::move(m));
  if (!serial) return Fail(serial.error());
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto r = Receive(deadline);
    if (!r) return r;
    bool answer = r->type == Type::kMethodReturn || r->type == Type::kError;
    if (answer && r->reply_serial == *serial) {
      if (r->type == Type::kMethodReturn) return r;
      const std::string* text = r->body.empty() ? nullptr : r->body[0].Text();
      // The D-Bus error name becomes the error's kind, so callers can tell errors apart without
      // reading the text.
      return Fail(Error(Sprintf("%s: %s%s%s", what, r->error_name, text ? ": " : "", text ? *text : ""))
                      .WithKind(r->error_name));
    }
    if (answer) continue;  // the late answer of a call that timed out
    if (waiting_.size() >= kMaxWaiting) return Fail("bus: too many messages waiting");
    waiting_.push_back(std::move(*r));
  }
}

Result<Message> Connection::CallBus(std::string member, std::vector<Value> args) {
  Message m;
  m.destination = kBusName;
  m.path = kBusPath;
  m.interface = kBusName;
  m.member = std::move(member);
  m.body = std::move(args);
  return Call(std::move(m));
}

Result<Message> Connection::Next(std::optional<std::chrono::milliseconds> timeout) {
  // Parked messages came before anything still on the socket, so they go first, whatever the
  // timeout.
  if (!waiting_.empty()) {
    Message m = std::move(waiting_.front());
    waiting_.pop_front();
    return m;
  }
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (timeout) deadline = std::chrono::steady_clock::now() + *timeout;
  for (;;) {
    auto r = Receive(deadline);
    // Answers are dropped here, since Call picks up its own; the deadline was fixed before the
    // loop, so they do not extend the wait.
    if (!r || (r->type != Type::kMethodReturn && r->type != Type::kError)) return r;
  }
}

Result<Message> Connection::Receive(std::optional<std::chrono::steady_clock::time_point> deadline) {
  for (;;) {
    // The buffer is looked at before waiting: one read can bring several messages, and poll would
    // not report those already taken in. On a timeout a partial message stays in in_ and the next
    // Receive carries on with it.
    if (in_.size() >= kFixedHeaderLength) {
      auto length = MessageLength(in_);
      if (!length) return Fail(Errorf("bus: %w", length.error()));
      if (in_.size() >= *length) {
        auto m = Unmarshal(std::string_view(in_).substr(0, *length));
        if (!m) return Fail(Errorf("bus: %w", m.error()));
        in_.erase(0, *length);
        return m;
      }
    }
    if (auto w = WaitReadable(fd_.get(), deadline); !w) return Fail(w.error());
    char buf[65536];
    ssize_t n = ::read(fd_.get(), buf, sizeof buf);
    if (n == 0) return Fail("bus: the bus closed the connection");
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Fail(posix::ErrnoError("bus: read", errno));
    }
    in_.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace orlix::shell::dbus
