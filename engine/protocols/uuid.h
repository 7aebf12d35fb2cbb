#pragma once
// User ids of VMess and VLESS: the canonical 36-character UUID text.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orlix::engine::protocols {

using Uuid = std::array<uint8_t, 16>;

// Accepts "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in either case, or the same
// 32 hex digits without dashes.
std::optional<Uuid> ParseUuid(std::string_view text);

}  // namespace orlix::engine::protocols
