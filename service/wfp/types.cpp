/*
 * Renders layer and condition-field keys as readable text: a key in a fixed table gives its short
 * name, any other its GUID in braces.
 */
#include "service/wfp/types.h"

#include <cstdio>

namespace orlix::wfp {

std::string Guid::String() const {
  // The text takes 39 bytes: 36 for the GUID, two braces and the NUL.
  char buf[40];
  // The first three parts print as numbers, independent of their byte order in memory; data4
  // prints byte by byte.
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1, data2, data3, data4[0],
                data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
  return buf;
}

std::string KeyName(const Guid& key) {
  struct Named {
    Guid key;
    const char* name;
  };
  // Local and remote port come first so that a shared key reads as a port.
  static constexpr Named kNames[] = {
      {layer::kAleAuthConnectV4, "ALE_AUTH_CONNECT_V4"},
      {layer::kAleAuthRecvAcceptV4, "ALE_AUTH_RECV_ACCEPT_V4"},
      {layer::kAleAuthConnectV6, "ALE_AUTH_CONNECT_V6"},
      {layer::kAleAuthRecvAcceptV6, "ALE_AUTH_RECV_ACCEPT_V6"},
      {field::kAleAppId, "ALE_APP_ID"},
      {field::kAleUserId, "ALE_USER_ID"},
      {field::kIpLocalInterface, "IP_LOCAL_INTERFACE"},
      {field::kFlags, "FLAGS"},
      {field::kIpProtocol, "IP_PROTOCOL"},
      {field::kIpLocalPort, "IP_LOCAL_PORT"},
      {field::kIpRemotePort, "IP_REMOTE_PORT"},
      {field::kIpRemoteAddress, "IP_REMOTE_ADDRESS"},
      {field::kIpLocalAddress, "IP_LOCAL_ADDRESS"},
  };
  for (const auto& n : kNames)
    if (n.key == key) return n.name;
  return key.String();
}

}  // namespace orlix::wfp
