#pragma once
// Where a D-Bus bus listens, from an address such as
// "unix:path=/run/user/1000/bus" or "unix:abstract=/tmp/dbus-x,guid=...".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace orlix::shell::dbus {

struct UnixAddress {
  std::string path;
  bool abstract = false;  // a name in Linux's abstract socket namespace
};

// The unix sockets named by `address`, in its order; entries of other
// transports are passed over. An error when none is left.
Result<std::vector<UnixAddress>> ParseAddress(std::string_view address);

// `s` with its %XX escapes decoded (bus addresses and URIs escape alike);
// null when an escape is cut or not hexadecimal.
std::optional<std::string> PercentDecode(std::string_view s);

}  // namespace orlix::shell::dbus
