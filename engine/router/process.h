#pragma once
// Which program owns a local socket: the connecting application of a
// connection our inbound accepted, found through the OS (/proc on Linux, the
// extended TCP and UDP tables on Windows), and whether a "process" rule's
// entry names it. Used only by "process" rules.

#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

namespace orlix::engine {

// The full path of the program ("/usr/bin/curl", "C:\\Tools\\curl.exe")
// whose TCP connection runs from `local` to `remote`: the client's end of a
// connection our inbound accepted, and the address it connected to. The far
// end is needed because one local port may carry connections to different
// peers. "" when it cannot be found.
std::string TcpConnectionOwner(const boost::asio::ip::tcp::endpoint& local,
                               const boost::asio::ip::tcp::endpoint& remote);

// The same for the UDP socket bound to `local`.
std::string UdpSocketOwner(const boost::asio::ip::udp::endpoint& local);

// Whether the rule entry `rule` names the program at `program` (a path as
// the functions above return it). File names compare without regard to
// case. Rule lists are written in Windows terms ("curl.exe"), so on Linux a
// name matches with or without the ".exe" that Linux programs lack, and an
// entry that is a full path must be the program's path.
bool ProgramMatches(std::string_view rule, std::string_view program);

}  // namespace orlix::engine
