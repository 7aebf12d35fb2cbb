#pragma once
// A connection to a D-Bus bus over its unix socket: authenticated as this
// user, named by the bus, calls answered by serial while other messages wait
// in order for whoever asks for them. One thread at a time.

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/dbus_message.h"
#include "common/error.h"
#include "common/posix/fd.h"

namespace orlix::shell::dbus {

inline constexpr const char* kBusName = "org.freedesktop.DBus";
inline constexpr const char* kBusPath = "/org/freedesktop/DBus";

class Connection {
 public:
  // Connects to the first socket of `address` that answers, authenticates
  // and says Hello. A bus run by another user is refused.
  static Result<Connection> Open(std::string_view address);

  // The name the bus gave us (":1.42").
  const std::string& unique_name() const { return name_; }

  // Sends `m` under the next serial, which it returns.
  Result<uint32_t> Send(Message m);
  // A call and its answer; an error answer becomes an error value whose
  // kind is the D-Bus error's name.
  Result<Message> Call(Message m, std::chrono::milliseconds timeout = std::chrono::seconds(25));
  // A call to the bus itself.
  Result<Message> CallBus(std::string member, std::vector<Value> args);
  // The next message that answers no call of ours; waits at most `timeout`
  // (forever without one). An error once the bus is gone.
  Result<Message> Next(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

 private:
  explicit Connection(posix::Fd fd) : fd_(std::move(fd)) {}
  // Reads until one whole message is in; a deadline of nullopt waits forever.
  Result<Message> Receive(std::optional<std::chrono::steady_clock::time_point> deadline);

  posix::Fd fd_;
  std::string in_;
  uint32_t serial_ = 0;
  std::string name_;
  std::deque<Message> waiting_;
};

}  // namespace orlix::shell::dbus
