#pragma once
// Which program owns a local socket: the connecting application of a
// connection our inbound accepted, found through the OS (/proc on Linux, the
// extended TCP and UDP tables on Windows). Used only by "process" rules.

#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

namespace orlix::engine {

// The lower-case file name ("firefox.exe") of the program whose TCP
// connection runs from `local` to `remote`: the client's end of a connection
// our inbound accepted, and the address it connected to. The far end is
// needed because one local port may carry connections to different peers.
// "" when it cannot be found.
std::string TcpConnectionOwner(const boost::asio::ip::tcp::endpoint& local,
                               const boost::asio::ip::tcp::endpoint& remote);

// The same for the UDP socket bound to `local`.
std::string UdpSocketOwner(const boost::asio::ip::udp::endpoint& local);

}  // namespace orlix::engine
