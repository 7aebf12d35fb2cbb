/*
 * Ties an open Linux socket to a named interface and then marks it, returning the first failure as
 * a system error code.
 */
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>

#include "engine/core/dialer.h"

namespace orlix::engine {

boost::system::error_code BindToInterface(int /*family_af*/, asio::detail::socket_type socket,
                                          const std::string& interface_name) {
  // IFNAMSIZ includes the terminating zero, so a name of that length cannot fit. An unknown name
  // is turned away before any option on the socket changes.
  if (interface_name.size() >= IFNAMSIZ || if_nametoindex(interface_name.c_str()) == 0)
    return boost::system::error_code(ENODEV, boost::system::system_category());
  if (setsockopt(socket, SOL_SOCKET, SO_BINDTODEVICE, interface_name.c_str(),
                 static_cast<socklen_t>(interface_name.size())) != 0)
    return boost::system::error_code(errno, boost::system::system_category());
  uint32_t mark = kBoundSocketMark;
  if (setsockopt(socket, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0)
    return boost::system::error_code(errno, boost::system::system_category());
  return {};
}

}  // namespace orlix::engine
