/*
 * Turns the text of a user id into its 16 bytes, with or without dashes.
 */
#include "engine/protocols/uuid.h"

#include <string>

#include "common/crypto/encoding.h"

namespace orlix::engine::protocols {

std::optional<Uuid> ParseUuid(std::string_view text) {
  std::string hex;
  if (text.size() == 36) {
    for (size_t i = 0; i < text.size(); ++i) {
      bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
      // Fails both when a dash is missing from its place and when one stands elsewhere.
      if (dash_place != (text[i] == '-')) return std::nullopt;
      if (!dash_place) hex.push_back(text[i]);
    }
  } else if (text.size() == 32) {
    hex = text;
  } else {
    return std::nullopt;
  }
  auto bytes = crypto::HexDecode(hex);
  if (!bytes) return std::nullopt;
  Uuid u{};
  // Both accepted forms leave 32 digits, which decode to exactly 16 bytes.
  std::copy(bytes->begin(), bytes->end(), u.begin());
  return u;
}

}  // namespace orlix::engine::protocols
