#include <dirent.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "common/strings.h"
#include "engine/router/process.h"

namespace orlix::engine {
namespace {

// /proc/net/tcp writes addresses as the raw 32-bit words of the address in
// host byte order, in hex.
std::string procAddress(const boost::asio::ip::address& ip, uint16_t port) {
  char buf[64];
  std::string out;
  if (ip.is_v4()) {
    auto b = ip.to_v4().to_bytes();
    uint32_t word;
    std::memcpy(&word, b.data(), 4);
    std::snprintf(buf, sizeof buf, "%08X:%04X", word, port);
    return buf;
  }
  auto b = ip.to_v6().to_bytes();
  for (int i = 0; i < 16; i += 4) {
    uint32_t word;
    std::memcpy(&word, b.data() + i, 4);
    std::snprintf(buf, sizeof buf, "%08X", word);
    out += buf;
  }
  std::snprintf(buf, sizeof buf, ":%04X", port);
  return out + buf;
}

// The inode of the first socket in `table` with this local address and, when
// `remote` is given, this remote address.
std::string findInode(const std::string& table, const std::string& local, const std::string& remote) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local_addr, remote_addr, state, queues, timer, retrans, uid, timeout, inode;
    fields >> slot >> local_addr >> remote_addr >> state >> queues >> timer >> retrans >> uid >> timeout >> inode;
    if (local_addr == local && (remote.empty() || remote_addr == remote) && !inode.empty() && inode != "0")
      return inode;
  }
  return {};
}

struct SocketEnd {
  boost::asio::ip::address ip;
  uint16_t port;
};

boost::asio::ip::address mappedToV6(const boost::asio::ip::address& ip) {
  if (!ip.is_v4()) return ip;
  return boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, ip.to_v4());
}

// The socket with this local end and, when given, this remote end. An IPv4
// socket is in the IPv4 table, or in the IPv6 one with its addresses mapped
// when it is dual-stack.
std::string socketInode(const std::string& base, const SocketEnd& local, const std::optional<SocketEnd>& remote) {
  auto find = [&](const std::string& table, auto convert) {
    return findInode(table, procAddress(convert(local.ip), local.port),
                     remote ? procAddress(convert(remote->ip), remote->port) : std::string());
  };
  auto same = [](const boost::asio::ip::address& ip) { return ip; };
  if (!local.ip.is_v4()) return find(base + "6", same);
  std::string inode = find(base, same);
  return inode.empty() ? find(base + "6", mappedToV6) : inode;
}

// The executable's path, or only its name when the path cannot be read.
std::string programOf(const std::string& pid) {
  char path[4096];
  ssize_t n = readlink(("/proc/" + pid + "/exe").c_str(), path, sizeof path - 1);
  if (n > 0) {
    std::string exe(path, static_cast<size_t>(n));
    if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
    return exe;
  }
  std::ifstream comm("/proc/" + pid + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

std::string_view fileName(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The lower-case name without a trailing ".exe".
std::string bareName(std::string_view name) {
  std::string lower = ToLower(name);
  if (lower.ends_with(".exe")) lower.resize(lower.size() - 4);
  return lower;
}

// The program holding the socket with this inode open.
std::string programHolding(const std::string& inode) {
  if (inode.empty()) return {};
  const std::string want = "socket:[" + inode + "]";

  DIR* proc = opendir("/proc");
  if (!proc) return {};
  std::string found;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string pid = e->d_name;
    std::string fd_dir = "/proc/" + pid + "/fd";
    DIR* fds = opendir(fd_dir.c_str());
    if (!fds) continue;
    while (dirent* f = readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      char target[64];
      ssize_t n = readlink((fd_dir + "/" + f->d_name).c_str(), target, sizeof target - 1);
      if (n > 0 && std::string_view(target, static_cast<size_t>(n)) == want) {
        found = programOf(pid);
        break;
      }
    }
    closedir(fds);
    if (!found.empty()) break;
  }
  closedir(proc);
  return found;
}

}  // namespace

std::string TcpConnectionOwner(const boost::asio::ip::tcp::endpoint& local,
                               const boost::asio::ip::tcp::endpoint& remote) {
  return programHolding(
      socketInode("/proc/net/tcp", {local.address(), local.port()}, SocketEnd{remote.address(), remote.port()}));
}

std::string UdpSocketOwner(const boost::asio::ip::udp::endpoint& local) {
  return programHolding(socketInode("/proc/net/udp", {local.address(), local.port()}, std::nullopt));
}

bool ProgramMatches(std::string_view rule, std::string_view program) {
  rule = TrimSpace(rule);
  if (rule.starts_with('/')) {
    if (rule == program) return true;
    return rule.size() > 4 && ToLower(rule.substr(rule.size() - 4)) == ".exe" &&
           rule.substr(0, rule.size() - 4) == program;
  }
  std::string name = bareName(fileName(rule));
  return !name.empty() && name == bareName(fileName(program));
}

}  // namespace orlix::engine
