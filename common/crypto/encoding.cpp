/*
 * Converts bytes to and from hex and Base64 text. The decoders return nullopt for a wrong length
 * or a foreign character, so a caller never gets a partial result. Both Base64 directions take
 * their characters from one alphabet function, which keeps them in step.
 */
#include "common/crypto/encoding.h"

namespace orlix::crypto {

std::string HexEncode(ByteView data) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (uint8_t b : data) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::optional<Bytes> HexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    // For "0a" the digits are 0 and 10, giving 0 << 4 | 10 = 10.
    int hi = val(hex[2 * i]), lo = val(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

namespace {

const char* Alphabet(Base64Alphabet a) {
  return a == Base64Alphabet::kStandard ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
                                        : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}

}  // namespace

std::string Base64Encode(ByteView data, Base64Alphabet a, bool pad) {
  const char* abc = Alphabet(a);
  std::string out;
  // Rounds up to whole groups of four: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
    out += abc[v >> 18 & 63];
    out += abc[v >> 12 & 63];
    out += abc[v >> 6 & 63];
    out += abc[v & 63];
  }
  size_t rest = data.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits. For "f" (0x66) the first two groups are 25 and 32, giving
    // "Zg", then "==" if padding is wanted.
    uint32_t v = data[i] << 16 | (rest == 2 ? data[i + 1] << 8 : 0);
    out += abc[v >> 18 & 63];
    out += abc[v >> 12 & 63];
    if (rest == 2) out += abc[v >> 6 & 63];
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

std::optional<Bytes> Base64Decode(std::string_view text, Base64Alphabet a) {
  int8_t table[256];
  std::fill(std::begin(table), std::end(table), int8_t{-1});
  const char* abc = Alphabet(a);
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(abc[i])] = static_cast<int8_t>(i);
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // Padding is optional and already removed here. One left-over character carries 6 bits, too few
  // for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  Bytes out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = table[static_cast<uint8_t>(c)];
    if (v < 0) return std::nullopt;
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // For "Zg", acc is 25 << 6 | 32 = 1632 with 12 bits; shifted right by 4 it gives 102, which
      // is "f", and the last 4 bits are dropped. Older bits still in acc are cut off by the cast.
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  return out;
}

}  // namespace orlix::crypto
