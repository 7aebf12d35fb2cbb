#pragma once
// UTF-8 text helpers: conversion to and from UTF-16, Unicode-aware
// lower-casing and white space in the sense of Go's unicode.IsSpace.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orlix {

// Decodes one rune from the front of `s`. Returns its length in bytes, or 0
// when the front is not valid UTF-8 (overlong forms and surrogates included).
size_t DecodeUtf8(std::string_view s, char32_t* rune);
void AppendUtf8(std::string& out, char32_t rune);

// Number of runes; an invalid byte counts as one.
size_t Utf8Length(std::string_view s);
// The first `runes` runes of `s`.
std::string Utf8Prefix(std::string_view s, size_t runes);

// Invalid input becomes U+FFFD on either side, as Windows and Go both do.
std::u16string ToUtf16(std::string_view utf8);
std::string FromUtf16(std::u16string_view utf16);

char32_t ToLowerRune(char32_t r);
std::string ToLower(std::string_view s);

bool IsSpace(char32_t r);
std::string_view TrimSpace(std::string_view s);
// Splits at runs of white space, like Go's strings.Fields.
std::vector<std::string_view> Fields(std::string_view s);

}  // namespace orlix
