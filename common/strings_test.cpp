/*
 * Checks the text helpers with Cyrillic, Greek and accented Latin text, and with bytes and units
 * that are invalid in their encoding.
 */
#include "common/strings.h"

#include <gtest/gtest.h>

namespace orlix {
namespace {

TEST(Strings, Utf16RoundTripAndInvalidInput) {
  std::string text = "ORLIX — Привет 😀";
  std::u16string wide = ToUtf16(text);
  EXPECT_EQ(wide.size(), 17u);  // the emoji is a surrogate pair
  EXPECT_EQ(FromUtf16(wide), text);
  EXPECT_EQ(ToUtf16("a\xff"), u"a\xfffd");
  // A lone high surrogate; the expected bytes are U+FFFD in UTF-8.
  EXPECT_EQ(FromUtf16(std::u16string(1, char16_t(0xd800))), "\xef\xbf\xbd");
}

TEST(Strings, LowerCaseIsUnicodeAware) {
  EXPECT_EQ(ToLower("Нидерланды EU-1"), "нидерланды eu-1");
  EXPECT_EQ(ToLower("ЁЖИК ЇЄІ Ґ"), "ёжик їєі ґ");
  EXPECT_EQ(ToLower("ÄÖÜ ŁÓDŹ ΑΘΗΝΑ"), "äöü łódź αθηνα");
  // The invalid byte passes through unchanged, unlike in ToUtf16.
  EXPECT_EQ(ToLower("bad\xff"), "bad\xff");
}

TEST(Strings, WhiteSpace) {
  EXPECT_EQ(TrimSpace("\t\u00a0 hi there\u3000\n"), "hi there");
  EXPECT_EQ(TrimSpace("   "), "");
  // Only the space goes, since 0xff is not white space.
  EXPECT_EQ(TrimSpace("x\xff "), "x\xff");
  auto f = Fields("  a\tbb\u2003ccc  ");
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0], "a");
  EXPECT_EQ(f[1], "bb");
  EXPECT_EQ(f[2], "ccc");
  EXPECT_TRUE(Fields(" \n ").empty());
}

}  // namespace
}  // namespace orlix
