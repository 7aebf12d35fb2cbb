#pragma once
// Text encodings of bytes: lower-case hex and Base64 (standard and URL-safe).

#include <optional>
#include <string>

#include "common/crypto/bytes.h"

namespace orlix::crypto {

std::string HexEncode(ByteView data);
// Accepts upper and lower case; nullopt on odd length or a non-hex character.
std::optional<Bytes> HexDecode(std::string_view hex);

enum class Base64Alphabet { kStandard, kUrl };
std::string Base64Encode(ByteView data, Base64Alphabet a = Base64Alphabet::kStandard, bool pad = true);
// Padding is optional; nullopt on a character outside the alphabet.
std::optional<Bytes> Base64Decode(std::string_view text, Base64Alphabet a = Base64Alphabet::kStandard);

}  // namespace orlix::crypto
