/*
 * Finds the program behind a local socket through the Windows IP Helper tables. An endpoint is
 * matched against table rows to get a process id, and programOf turns that id into an executable
 * path. Process id 0 stands for "not found" all the way through and ends as an empty string.
 * ProgramMatches then compares such a path with a rule entry.
 */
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
    // The call has put the needed size in `size`. The extra 4096 bytes leave room for sockets
    // opened before the next attempt, and the loop gives up after four.
    buf.resize(size + 4096);
  }
  return {};
}

// The owning process of the first row that `match` accepts, in the table that
// `call` fills.
template <class Table, class Call, class Match>
DWORD pidIn(Call call, Match match) {
  auto buf = readTable(call);
  // An empty buffer means the read failed, so there is no row count to look at.
  if (buf.empty()) return 0;
  auto* t = reinterpret_cast<Table*>(buf.data());
  for (DWORD i = 0; i < t->dwNumEntries; ++i)
    if (match(t->table[i])) return t->table[i].dwOwningPid;
  return 0;
}

// The tables keep the port in network byte order in the low 16 bits, and the upper bits may hold
// garbage. Port 443 (0x01BB) is compared as 0xBB01 on a little-endian machine.
bool samePort(DWORD table_port, uint16_t port) { return (table_port & 0xffff) == htons(port); }

DWORD tcpPid(const boost::asio::ip::tcp::endpoint& local, const boost::asio::ip::tcp::endpoint& remote) {
  if (local.address().is_v4() && remote.address().is_v4()) {
    // Rows hold addresses in network byte order, while to_uint gives host order.
    const DWORD local_addr = htonl(local.address().to_v4().to_uint());
    const DWORD remote_addr = htonl(remote.address().to_v4().to_uint());
    return pidIn<MIB_TCPTABLE_OWNER_PID>(
        [](void* p, DWORD* n) { return GetExtendedTcpTable(p, n, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0); },
        [&](const MIB_TCPROW_OWNER_PID& row) {
          return row.dwLocalAddr == local_addr && samePort(row.dwLocalPort, local.port()) &&
                 row.dwRemoteAddr == remote_addr && samePort(row.dwRemotePort, remote.port());
        });
  }
  // One connection cannot mix address families, so a mixed pair has no row to find.
  if (local.address().is_v4() || remote.address().is_v4()) return 0;
  const auto local_bytes = local.address().to_v6().to_bytes();
  const auto remote_bytes = remote.address().to_v6().to_bytes();
  return pidIn<MIB_TCP6TABLE_OWNER_PID>(
      [](void* p, DWORD* n) { return GetExtendedTcpTable(p, n, FALSE, AF_INET6, TCP_TABLE_OWNER_PID_ALL, 0); },
      [&](const MIB_TCP6ROW_OWNER_PID& row) {
        return std::memcmp(row.ucLocalAddr, local_bytes.data(), 16) == 0 && samePort(row.dwLocalPort, local.port()) &&
               std::memcmp(row.ucRemoteAddr, remote_bytes.data(), 16) == 0 &&
               samePort(row.dwRemotePort, remote.port());
      });
}

DWORD udpPid(const boost::asio::ip::udp::endpoint& local) {
  if (local.address().is_v4()) {
    const DWORD addr = htonl(local.address().to_v4().to_uint());
    return pidIn<MIB_UDPTABLE_OWNER_PID>(
        [](void* p, DWORD* n) { return GetExtendedUdpTable(p, n, FALSE, AF_INET, UDP_TABLE_OWNER_PID, 0); },
        [&](const MIB_UDPROW_OWNER_PID& row) {
          // A row address of 0 is a socket bound to all interfaces, which also owns traffic on
          // this particular address.
          return (row.dwLocalAddr == addr || row.dwLocalAddr == 0) && samePort(row.dwLocalPort, local.port());
        });
  }
  return pidIn<MIB_UDP6TABLE_OWNER_PID>(
      [](void* p, DWORD* n) { return GetExtendedUdpTable(p, n, FALSE, AF_INET6, UDP_TABLE_OWNER_PID, 0); },
      [&](const MIB_UDP6ROW_OWNER_PID& row) { return samePort(row.dwLocalPort, local.port()); });
}

std::string programOf(DWORD pid) {
  if (pid == 0) return {};
  // The limited right is enough for the image name query and is granted for more processes than
  // full query access.
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return {};
  wchar_t path[MAX_PATH * 4];
  DWORD size = static_cast<DWORD>(std::size(path));
  // `size` goes in as the capacity in characters and comes back as the path length without the
  // terminator.
  BOOL ok = QueryFullProcessImageNameW(process, 0, path, &size);
  CloseHandle(process);
  if (!ok) return {};
  return win::Narrow(std::wstring_view(path, size));
}

std::string_view fileName(std::string_view path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string TcpConnectionOwner(const boost::asio::ip::tcp::endpoint& local,
                               const boost::asio::ip::tcp::endpoint& remote) {
  return programOf(tcpPid(local, remote));
}

std::string UdpSocketOwner(const boost::asio::ip::udp::endpoint& local) { return programOf(udpPid(local)); }

bool ProgramMatches(std::string_view rule, std::string_view program) {
  // Only file names count, so a rule giving a full path matches that name in any directory. The
  // extension is kept: "curl" does not match "curl.exe".
  std::string name = ToLower(fileName(TrimSpace(rule)));
  // An entry ending in a slash has no file name and must not match a program that was not found.
  return !name.empty() && name == ToLower(fileName(program));
}

}  // namespace orlix::engine
