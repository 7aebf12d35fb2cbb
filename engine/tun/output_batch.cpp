/*
 * Collects packets back to back in one byte vector and, on flush, leaves out bare TCP
 * acknowledgements outdated by a later one. Flush walks the entries twice: backwards to mark what
 * to keep, then forwards to write, so the order of arrival holds. A packet that does not parse as
 * a bare acknowledgement is always written.
 */
#include "engine/tun/output_batch.h"

#include <algorithm>
#include <array>
#include <optional>

namespace orlix::engine::tun {
namespace {

constexpr uint8_t kProtoTcp = 6;
constexpr uint8_t kFlagAck = 0x10;

struct BareAck {
  // IPv4 fills 12 of the 36 bytes and the rest stay zero, so whole arrays can be compared.
  std::array<uint8_t, 36> connection{};  // both addresses and both ports
  uint32_t ack = 0;
};

uint32_t read32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The connection and acknowledgement number of a TCP segment that carries
// nothing else: no data, no other flag.
std::optional<BareAck> bareAck(std::span<const uint8_t> p) {
  if (p.empty()) return std::nullopt;
  size_t ip_header = 0, address_size = 0, source = 0;
  if ((p[0] >> 4) == 4 && p.size() >= 20) {
    ip_header = (p[0] & 0x0f) * 4u;
    if (p[9] != kProtoTcp || ip_header < 20) return std::nullopt;
    address_size = 4;
    source = 12;
  } else if ((p[0] >> 4) == 6 && p.size() >= 40) {
    ip_header = 40;
    if (p[6] != kProtoTcp) return std::nullopt;
    address_size = 16;
    source = 8;
  } else {
    return std::nullopt;
  }
  if (p.size() < ip_header + 20) return std::nullopt;
  const uint8_t* tcp = p.data() + ip_header;
  size_t tcp_header = (tcp[12] >> 4) * 4u;
  // The flags must be ACK alone and the packet must end with the TCP header; options count as part
  // of that header.
  if (tcp[13] != kFlagAck || p.size() != ip_header + tcp_header) return std::nullopt;
  BareAck a;
  std::copy_n(p.data() + source, 2 * address_size, a.connection.begin());
  std::copy_n(tcp, 4, a.connection.begin() + 2 * address_size);
  a.ack = read32(tcp + 8);
  return a;
}

}  // namespace

void OutputBatch::Add(std::span<const uint8_t> packet) {
  // Offsets rather than pointers, since the insert below may move the bytes.
  entries_.push_back({bytes_.size(), packet.size()});
  bytes_.insert(bytes_.end(), packet.begin(), packet.end());
}

void OutputBatch::Flush(const std::function<void(std::span<const uint8_t>)>& write) {
  // From the end: the highest acknowledgement each connection sends later.
  std::vector<BareAck> later;
  std::vector<bool> keep(entries_.size(), true);
  for (size_t i = entries_.size(); i-- > 0;) {
    auto a = bareAck({bytes_.data() + entries_[i].offset, entries_[i].size});
    if (!a) continue;
    auto seen = std::find_if(later.begin(), later.end(), [&](const BareAck& l) { return l.connection == a->connection; });
    if (seen == later.end()) {
      later.push_back(*a);
    } else if (static_cast<int32_t>(seen->ack - a->ack) > 0) {
      // The signed difference survives the wrap: 0x10 after 0xfffffff0 gives 32, so the earlier
      // one goes. Equal numbers give 0 and stay.
      keep[i] = false;
    }
  }
  for (size_t i = 0; i < entries_.size(); ++i)
    if (keep[i]) write({bytes_.data() + entries_[i].offset, entries_[i].size});
  entries_.clear();
  bytes_.clear();
}

}  // namespace orlix::engine::tun
