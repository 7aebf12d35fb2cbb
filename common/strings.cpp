/*
 * Decodes and encodes UTF-8 and builds the text helpers on top. DecodeUtf8 judges what is valid.
 * The conversion to UTF-16, counting, prefixes and lower-casing walk the text through EachRune,
 * which turns a refusal into a step of one byte. TrimSpace and Fields call DecodeUtf8 directly and
 * treat bad bytes as text. Bad input is not reported as an error by the helpers: it is kept or
 * becomes U+FFFD.
 */
#include "common/strings.h"

namespace orlix {

size_t DecodeUtf8(std::string_view s, char32_t* rune) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) {
    *rune = c;
    return 1;
  }
  size_t n;
  char32_t r;
  char32_t min;
  // Leads 0xc0 and 0xc1 could only start overlong forms, and those above 0xf4 go past U+10FFFF, so
  // neither has a branch. min is the smallest rune that needs n bytes.
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2, r = c & 0x1f, min = 0x80;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3, r = c & 0x0f, min = 0x800;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4, r = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xc0) != 0x80) return 0;
    // Each continuation byte adds six bits: c3 a9 starts with r = 3 and gives (3 << 6) | 0x29 =
    // 0xe9.
    r = (r << 6) | (b(i) & 0x3f);
  }
  // The bytes e0 80 80 decode to 0, below their min of 0x800, and are refused. *rune is written
  // only on success.
  if (r < min || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) return 0;
  *rune = r;
  return n;
}

void AppendUtf8(std::string& out, char32_t r) {
  if (r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) r = 0xfffd;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xc0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3f));
  } else if (r < 0x10000) {
    // U+20AC splits into 2, 2 and 0x2c, giving e2 82 ac.
    out += static_cast<char>(0xe0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (r & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (r & 0x3f));
  }
}

namespace {

// Calls fn(rune, bytes) for every rune; an invalid byte arrives as U+FFFD of length 1.
template <class Fn>
void EachRune(std::string_view s, Fn fn) {
  size_t i = 0;
  while (i < s.size()) {
    char32_t r;
    size_t n = DecodeUtf8(s.substr(i), &r);
    if (n == 0) {
      r = 0xfffd;
      // A single byte, so that the walk moves on and can pick up at the next valid rune.
      n = 1;
    }
    if (!fn(r, s.substr(i, n))) return;
    i += n;
  }
}

}  // namespace

size_t Utf8Length(std::string_view s) {
  size_t n = 0;
  EachRune(s, [&](char32_t, std::string_view) { return ++n, true; });
  return n;
}

std::string Utf8Prefix(std::string_view s, size_t runes) {
  std::string out;
  EachRune(s, [&](char32_t, std::string_view bytes) {
    if (runes == 0) return false;
    --runes;
    out.append(bytes);
    return true;
  });
  return out;
}

std::u16string ToUtf16(std::string_view utf8) {
  std::u16string out;
  // One unit per input byte is enough: even a rune of four bytes makes only two units.
  out.reserve(utf8.size());
  EachRune(utf8, [&](char32_t r, std::string_view) {
    if (r < 0x10000) {
      out += static_cast<char16_t>(r);
    } else {
      // U+1F600 leaves 0xf600: its high ten bits give 0xd83d, its low ten 0xde00.
      r -= 0x10000;
      out += static_cast<char16_t>(0xd800 + (r >> 10));
      out += static_cast<char16_t>(0xdc00 + (r & 0x3ff));
    }
    return true;
  });
  return out;
}

std::string FromUtf16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A high surrogate counts only with a low one right after it; otherwise it becomes U+FFFD and
    // the next unit is read on its own.
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.size() && s[i + 1] >= 0xdc00 && s[i + 1] <= 0xdfff) {
      c = 0x10000 + ((c - 0xd800) << 10) + (s[i + 1] - 0xdc00);
      ++i;
    } else if (c >= 0xd800 && c <= 0xdfff) {
      c = 0xfffd;
    }
    AppendUtf8(out, c);
  }
  return out;
}

char32_t ToLowerRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  // Latin-1 and Latin Extended-A.
  if ((r >= 0xc0 && r <= 0xde && r != 0xd7)) return r + 32;
  if (r == 0x130) return 'i';
  // Capitals are even here, so setting the low bit gives the small letter and leaves small letters
  // alone. In the ranges tested with r & 1 the capitals are odd, and the small letter is one
  // higher.
  if (r >= 0x100 && r <= 0x137) return r | 1;
  if (r >= 0x139 && r <= 0x148) return (r & 1) ? r + 1 : r;
  if (r >= 0x14a && r <= 0x177) return r | 1;
  if (r == 0x178) return 0xff;
  if (r >= 0x179 && r <= 0x17e) return (r & 1) ? r + 1 : r;
  // Greek.
  if (r >= 0x391 && r <= 0x3ab && r != 0x3a2) return r + 32;
  if (r == 0x386) return 0x3ac;
  if (r >= 0x388 && r <= 0x38a) return r + 37;
  // Cyrillic: Ѐ-Џ, А-Я, and the paired letters of the extended blocks.
  if (r >= 0x400 && r <= 0x40f) return r + 80;
  if (r >= 0x410 && r <= 0x42f) return r + 32;
  if ((r >= 0x460 && r <= 0x481) || (r >= 0x48a && r <= 0x4bf) || (r >= 0x4d0 && r <= 0x52f)) return r | 1;
  if (r == 0x4c0) return 0x4cf;
  if (r >= 0x4c1 && r <= 0x4ce) return (r & 1) ? r + 1 : r;
  // Armenian, Georgian Mkhedruli capitals, Latin Extended Additional, fullwidth.
  if (r >= 0x531 && r <= 0x556) return r + 48;
  if (r >= 0x1e00 && r <= 0x1e95) return r | 1;
  if (r >= 0x1ea0 && r <= 0x1eff) return r | 1;
  if (r >= 0xff21 && r <= 0xff3a) return r + 32;
  return r;
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  EachRune(s, [&](char32_t r, std::string_view bytes) {
    char32_t l = ToLowerRune(r);
    if (l == r) out.append(bytes);  // keeps invalid bytes as they were
    else AppendUtf8(out, l);
    return true;
  });
  return out;
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xa0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202f: case 0x205f: case 0x3000:
      return true;
  }
  return r >= 0x2000 && r <= 0x200a;
}

std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    char32_t r;
    size_t n = DecodeUtf8(s.substr(start), &r);
    if (n == 0 || !IsSpace(r)) break;
    start += n;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back over continuation bytes to the start of the last rune.
    size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(s[b]) & 0xc0) == 0x80 && end - b < 4) --b;
    char32_t r;
    size_t n = DecodeUtf8(s.substr(b, end - b), &r);
    // The rune must fill all the bytes stepped over: for a space followed by a stray 0x80, n is 1
    // but end - b is 2, so trimming stops.
    if (n != end - b || !IsSpace(r)) break;
    end = b;
  }
  return s.substr(start, end - start);
}

// The views point into the text of s, which must outlive them. field holds the start of the open
// field, or npos between fields.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, field = std::string_view::npos;
  while (i < s.size()) {
    char32_t r;
    size_t n = DecodeUtf8(s.substr(i), &r);
    bool space = n != 0 && IsSpace(r);
    if (n == 0) n = 1;
    if (space && field != std::string_view::npos) {
      out.push_back(s.substr(field, i - field));
      field = std::string_view::npos;
    } else if (!space && field == std::string_view::npos) {
      field = i;
    }
    i += n;
  }
  if (field != std::string_view::npos) out.push_back(s.substr(field));
  return out;
}

}  // namespace orlix
