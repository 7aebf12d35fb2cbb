#include <array>
#include <bit>

#include "common/crypto/random.h"
#include "service/wfp/rules.h"

namespace orlix::wfp {

// A random (version 4) GUID, as the Windows generator makes.
Result<Guid> NewGuid() {
  std::array<uint8_t, 16> b;
  if (auto r = crypto::RandomFill(b); !r) return Fail(r.error());
  b[7] = static_cast<uint8_t>((b[7] & 0x0F) | 0x40);  // data3's high byte in memory
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  return std::bit_cast<Guid>(b);
}

}  // namespace orlix::wfp
