#include "service/wfp/identity.h"

namespace orlix::wfp {

bool IsServiceSid(std::span<const uint8_t> sid) {
  // Binary layout: revision, sub-authority count, 48-bit big-endian
  // authority, then the sub-authorities as little-endian 32-bit numbers.
  if (sid.size() < 8 || sid[0] != 1 || sid[1] > 15) return false;
  size_t count = sid[1];
  if (sid.size() != 8 + 4 * count) return false;
  uint64_t authority = 0;
  for (int i = 2; i < 8; ++i) authority = authority << 8 | sid[i];
  if (authority != 5 || count < 6) return false;
  uint32_t first = uint32_t{sid[8]} | uint32_t{sid[9]} << 8 | uint32_t{sid[10]} << 16 | uint32_t{sid[11]} << 24;
  return first == 80;
}

std::optional<size_t> FindServiceSid(std::span<const TokenGroup> groups) {
  for (size_t i = 0; i < groups.size(); ++i) {
    if (groups[i].attributes == kServiceSidAttributes && IsServiceSid(groups[i].sid)) return i;
  }
  return std::nullopt;
}

}  // namespace orlix::wfp
