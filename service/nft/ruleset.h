#pragma once
// The Linux kill switch as an nftables ruleset: the same guarantees as the
// Windows filter set, in one table. The service's own sockets carry a packet
// mark and are always let through; DNS goes only to the listed resolvers and
// to a local stub resolver on loopback, which is where programs here ask;
// when restricted, only loopback, the TUN interface, DHCP and neighbour
// discovery pass besides. A refused TCP connection is reset, so that it
// fails at once as a blocked connect does on Windows.

#include <cstdint>
#include <span>
#include <string>

#include "common/net/ip.h"

namespace orlix::nft {

inline constexpr const char* kTableName = "orlix";

struct RulesetOptions {
  std::string tun_interface;  // the TUN device's name
  bool unrestricted = false;
  std::span<const net::IpAddr> dns;
  uint32_t service_mark = 0;  // SO_MARK of the service's own sockets
};

// What passes while a tunnel is rebuilt: the service's own traffic,
// loopback, DHCP, neighbour discovery and traffic with the servers the new
// tunnel will dial; nothing else.
struct BlockOptions {
  std::span<const net::IpAddr> servers;
  uint32_t service_mark = 0;
};

// The nft script that creates the whole table in one transaction. The table
// is owned by the netlink socket that creates it, so the kernel drops it when
// that socket closes, the service process's death included.
std::string BuildRuleset(const RulesetOptions& options);
std::string BuildBlock(const BlockOptions& options);

// A script of the two above that instead refills the existing table, in one
// transaction: its old rules go as the new ones come, the table (and with it
// its owner) stays.
std::string Refilling(const std::string& script);

}  // namespace orlix::nft
