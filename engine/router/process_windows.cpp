#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "common/strings.h"
#include "common/win/wide.h"
#include "engine/router/process.h"

namespace orlix::engine {
namespace {

// Reads one of the extended tables, growing the buffer as the call asks.
template <class Call>
std::vector<unsigned char> readTable(Call call) {
  std::vector<unsigned char> buf(16 * 1024);
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(buf.size());
    DWORD rc = call(buf.data(), &size);
    if (rc == NO_ERROR) return buf;
    if (rc != ERROR_INSUFFICIENT_BUFFER) return {};
    buf.resize(size + 4096);
  }
  return {};
}

DWORD findPid(Network network, const boost::asio::ip::address& ip, uint16_t port) {
  const DWORD net_port = htons(port);
  if (ip.is_v4()) {
    const DWORD addr = htonl(ip.to_v4().to_uint());
    if (network == Network::kTcp) {
      auto buf = readTable([](void* p, DWORD* n) {
        return GetExtendedTcpTable(p, n, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
      });
      if (buf.empty()) return 0;
      auto* t = reinterpret_cast<MIB_TCPTABLE_OWNER_PID*>(buf.data());
      for (DWORD i = 0; i < t->dwNumEntries; ++i)
        if (t->table[i].dwLocalAddr == addr && (t->table[i].dwLocalPort & 0xffff) == net_port)
          return t->table[i].dwOwningPid;
    } else {
      auto buf = readTable([](void* p, DWORD* n) {
        return GetExtendedUdpTable(p, n, FALSE, AF_INET, UDP_TABLE_OWNER_PID, 0);
      });
      if (buf.empty()) return 0;
      auto* t = reinterpret_cast<MIB_UDPTABLE_OWNER_PID*>(buf.data());
      for (DWORD i = 0; i < t->dwNumEntries; ++i)
        if ((t->table[i].dwLocalAddr == addr || t->table[i].dwLocalAddr == 0) &&
            (t->table[i].dwLocalPort & 0xffff) == net_port)
          return t->table[i].dwOwningPid;
    }
    return 0;
  }
  auto bytes = ip.to_v6().to_bytes();
  if (network == Network::kTcp) {
    auto buf = readTable([](void* p, DWORD* n) {
      return GetExtendedTcpTable(p, n, FALSE, AF_INET6, TCP_TABLE_OWNER_PID_ALL, 0);
    });
    if (buf.empty()) return 0;
    auto* t = reinterpret_cast<MIB_TCP6TABLE_OWNER_PID*>(buf.data());
    for (DWORD i = 0; i < t->dwNumEntries; ++i)
      if (std::memcmp(t->table[i].ucLocalAddr, bytes.data(), 16) == 0 &&
          (t->table[i].dwLocalPort & 0xffff) == net_port)
        return t->table[i].dwOwningPid;
  } else {
    auto buf = readTable([](void* p, DWORD* n) {
      return GetExtendedUdpTable(p, n, FALSE, AF_INET6, UDP_TABLE_OWNER_PID, 0);
    });
    if (buf.empty()) return 0;
    auto* t = reinterpret_cast<MIB_UDP6TABLE_OWNER_PID*>(buf.data());
    for (DWORD i = 0; i < t->dwNumEntries; ++i)
      if ((t->table[i].dwLocalPort & 0xffff) == net_port) return t->table[i].dwOwningPid;
  }
  return 0;
}

}  // namespace

std::string OwningProcess(Network network, const boost::asio::ip::address& ip, uint16_t port) {
  DWORD pid = findPid(network, ip, port);
  if (pid == 0) return {};
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return {};
  wchar_t path[MAX_PATH * 4];
  DWORD size = static_cast<DWORD>(std::size(path));
  BOOL ok = QueryFullProcessImageNameW(process, 0, path, &size);
  CloseHandle(process);
  if (!ok) return {};
  std::string full = win::Narrow(std::wstring_view(path, size));
  size_t slash = full.find_last_of("\\/");
  return ToLower(slash == std::string::npos ? full : full.substr(slash + 1));
}

}  // namespace orlix::engine
