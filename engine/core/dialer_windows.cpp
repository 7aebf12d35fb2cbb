#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include "common/win/wide.h"
#include "engine/core/dialer.h"

namespace orlix::engine {

// Windows names interfaces by their alias ("Ethernet", "Wi-Fi"), which is what
// the tunnel manager hands in; the socket options take the interface index.
boost::system::error_code BindToInterface(int family_af, asio::detail::socket_type socket,
                                          const std::string& interface_name) {
  NET_LUID luid{};
  std::wstring alias = win::Wide(interface_name);
  if (ConvertInterfaceAliasToLuid(alias.c_str(), &luid) != NO_ERROR)
    return boost::system::error_code(ERROR_NOT_FOUND, boost::system::system_category());
  NET_IFINDEX index = 0;
  if (ConvertInterfaceLuidToIndex(&luid, &index) != NO_ERROR)
    return boost::system::error_code(ERROR_NOT_FOUND, boost::system::system_category());
  int rc;
  if (family_af == AF_INET6) {
    DWORD value = index;  // host byte order for IPv6
    rc = setsockopt(socket, IPPROTO_IPV6, IPV6_UNICAST_IF, reinterpret_cast<const char*>(&value), sizeof value);
  } else {
    DWORD value = htonl(index);  // network byte order for IPv4
    rc = setsockopt(socket, IPPROTO_IP, IP_UNICAST_IF, reinterpret_cast<const char*>(&value), sizeof value);
  }
  if (rc != 0) return boost::system::error_code(WSAGetLastError(), boost::system::system_category());
  return {};
}

}  // namespace orlix::engine
