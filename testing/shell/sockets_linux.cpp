/*
 * Ties network sockets to processes through /proc. The process tree is built from each process's
 * parent, the socket inodes are collected from the tree's open descriptors, and the rows of the
 * kernel's TCP and UDP tables are matched by inode, as they carry no pid. Those tables cover the
 * network namespace of the calling process.
 */
#include "testing/shell/sockets.h"

#include "common/fs.h"

#include <arpa/inet.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace orlix::testing {

namespace {

// A process may end while it is looked at: its files then read as empty.
std::string ProcFile(pid_t pid, const char* name) {
  return fs::ReadFile("/proc/" + std::to_string(pid) + "/" + name, 1 << 20).value_or("");
}

pid_t ParentOf(pid_t pid) {
  std::string text = ProcFile(pid, "stat");
  // The command name stands in parentheses and may itself hold blanks or ')', so the fields are
  // counted from the last one: "42 (a) b) S 7" gives parent 7.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  if (close + 2 > text.size()) return -1;
  std::istringstream rest(text.substr(close + 2));
  char state;
  pid_t ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

std::set<std::string> SocketInodes(pid_t pid) {
  std::set<std::string> out;
  std::error_code ec;
  // With `ec` a folder that is gone or may not be opened gives an empty loop instead of an
  // exception.
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    // "socket:[12345]" has 14 characters: 8 before the inode and one after, leaving 14 - 9 = 5
    // digits.
    if (target.rfind("socket:[", 0) == 0) out.insert(target.substr(8, target.size() - 9));
  }
  return out;
}

// "0100007F:1F90" (IPv4) or 32 hex digits (IPv6) with the port.
std::string Endpoint(const std::string& hex, bool* loopback) {
  size_t colon = hex.find(':');
  std::string addr = hex.substr(0, colon);
  int port = std::stoi(hex.substr(colon + 1), nullptr, 16);
  char text[INET6_ADDRSTRLEN] = "?";
  if (addr.size() == 8) {
    in_addr a{static_cast<in_addr_t>(std::stoul(addr, nullptr, 16))};
    inet_ntop(AF_INET, &a, text, sizeof text);
    *loopback = (ntohl(a.s_addr) >> 24) == 127;
  } else {
    in6_addr a{};
    // An IPv6 address is four such words, each restored by itself.
    for (int i = 0; i < 4; ++i) {
      uint32_t word = static_cast<uint32_t>(std::stoul(addr.substr(i * 8, 8), nullptr, 16));
      std::memcpy(&a.s6_addr[i * 4], &word, 4);
    }
    inet_ntop(AF_INET6, &a, text, sizeof text);
    *loopback = IN6_IS_ADDR_LOOPBACK(&a) ||
                (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
  }
  return std::string(text) + ":" + std::to_string(port);
}

}  // namespace

std::string CommandLine(pid_t pid) {
  std::string s = ProcFile(pid, "cmdline");
  // Each argument ends in a zero byte, the last one too, so "curl", "-s" becomes "curl -s " with a
  // closing blank.
  for (char& c : s) c = c == '\0' ? ' ' : c;
  return s;
}

std::vector<pid_t> ProcessTree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    parent[pid] = ParentOf(pid);
  }
  std::vector<pid_t> tree{root};
  // The list grows while it is walked, which reaches grandchildren too; an index stays valid when
  // push_back reallocates.
  for (size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, ppid] : parent)
      if (ppid == tree[i]) tree.push_back(pid);
  }
  return tree;
}

std::vector<std::string> ListeningOrOutside(pid_t root) {
  std::set<std::string> inodes;
  // Being a set, it holds a socket shared by parent and child once.
  for (pid_t pid : ProcessTree(root)) inodes.merge(SocketInodes(pid));
  std::vector<std::string> found;
  for (const char* table : {"tcp", "tcp6", "udp", "udp6"}) {
    std::ifstream f(std::string("/proc/net/") + table);
    std::string line;
    std::getline(f, line);  // header
    while (std::getline(f, line)) {
      std::istringstream in(line);
      // The queue pair and the timer pair are each joined by a colon and read as one word, which
      // makes the inode the tenth.
      std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
      in >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      if (inodes.count(inode) == 0) continue;
      bool local_loop = false, remote_loop = false;
      std::string l = Endpoint(local, &local_loop), r = Endpoint(remote, &remote_loop);
      bool tcp = table[0] == 't';
      // No peer shows as zeros, such as "00000000:0000". For TCP, state 0A is LISTEN.
      bool unconnected = remote.find_first_not_of("0:") == std::string::npos;
      // A UDP socket without a peer receives from anyone: as good as listening.
      if (tcp ? state == "0A" : unconnected) {
        // Listeners on loopback are reported too; only peers are filtered by address.
        found.push_back(std::string(table) + " listen " + l);
      } else if (!unconnected && !remote_loop) {
        found.push_back(std::string(table) + " peer " + r);
      }
    }
  }
  return found;
}

}  // namespace orlix::testing
