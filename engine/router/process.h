#pragma once
// Which program owns a local socket: the connecting application of a
// connection our inbound accepted, found through the OS (/proc on Linux, the
// extended TCP and UDP tables on Windows). Used only by "process" rules.

#include <cstdint>
#include <string>

#include <utility>
#include <boost/asio/ip/address.hpp>

#include "engine/core/address.h"

namespace orlix::engine {

// The lower-case file name ("firefox.exe") of the program whose socket has the
// local address `ip`:`port` (the remote end of the connection we accepted);
// "" when it cannot be found.
std::string OwningProcess(Network network, const boost::asio::ip::address& ip, uint16_t port);

}  // namespace orlix::engine
