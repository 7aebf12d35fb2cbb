/*
 * Pins Quote, FormatDuration, Sprintf and Errorf to the exact text Go would give. The first two
 * run through tables that go from everyday values to the edges of their input. Sprintf is tested
 * with matching arguments and then with mismatched ones, which must still return text. The Errorf
 * test looks past the text at the link between the new error and its cause.
 */
#include "common/format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orlix {
namespace {

using namespace std::chrono_literals;

TEST(Quote, MatchesGoStrconvQuote) {
  struct Case {
    std::string in, want;
  };
  // Expected strings written out from Go's strconv.Quote rules.
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("a\0b", 3), R"("a\x00b")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\x7f", R"("\x7f")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\Program Files\\ORLIX", R"("C:\\Program Files\\ORLIX")"},
      {"Привет, мир", R"("Привет, мир")"},
      {"😀 ok", R"("😀 ok")"},
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},
      {"\xc0\x80", R"("\xc0\x80")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xc2\x85", R"("\u0085")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xe2\x80\x8b", R"("\u200b")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"tab\there", R"("tab\there")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

TEST(FormatDuration, MatchesGoDurationString) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  };
  // Zero units inside a duration stay (2h0m0s), and trailing zeros of the fraction go. The last
  // case is 9223372036.854775807 seconds: 2562047 hours, 47 minutes and the rest.
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1500ns, "1.5µs"},
      {1234ns, "1.234µs"},
      {100001ns, "100.001µs"},
      {1ms, "1ms"},
      {250ms, "250ms"},
      {1500ms, "1.5s"},
      {1s, "1s"},
      {90s, "1m30s"},
      {2h, "2h0m0s"},
      {1h + 500ms, "1h0m0.5s"},
      {-1500ms, "-1.5s"},
      {std::chrono::nanoseconds(INT64_MAX), "2562047h47m16.854775807s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

TEST(Sprintf, VerbsAndValueForms) {
  std::optional<Error> none;
  std::vector<std::string> list{"a", "b"};
  std::vector<int> empty;
  EXPECT_EQ(Sprintf("unknown method %q", "foo\n"), R"(unknown method "foo\n")");
  EXPECT_EQ(Sprintf("%s=%d %t %v", "x", 42, true, false), "x=42 true false");
  EXPECT_EQ(Sprintf("%v %v", list, empty), "[a b] []");
  EXPECT_EQ(Sprintf("err: %v", none), "err: <nil>");
  EXPECT_EQ(Sprintf("%v", Error("boom")), "boom");
  EXPECT_EQ(Sprintf("after %v", 1500ms), "after 1.5s");
  // The sign counts towards the width: -42 in %05d gives two zeros, not three.
  EXPECT_EQ(Sprintf("[%5d|%-4s|%05d|%x|%X]", 42, "ab", -42, 255, 255u), "[   42|ab  |-0042|ff|FF]");
  EXPECT_EQ(Sprintf("%.2f %v %v %v", 1.5, 1.5, 1e6, 123456.0), "1.50 1.5 1e+06 123456");
  EXPECT_EQ(Sprintf("%d%%", 99), "99%");
  EXPECT_EQ(Sprintf("%v", uint64_t{18446744073709551615ull}), "18446744073709551615");
  EXPECT_EQ(Sprintf("%v", int64_t{INT64_MIN}), "-9223372036854775808");
  // Precision counts characters, not bytes: these three letters take six bytes.
  EXPECT_EQ(Sprintf("%.3s", "Привет"), "При");
}

TEST(Sprintf, MistakesAreVisibleNotFatal) {
  EXPECT_EQ(Sprintf("%d", "str"), "%!d(string=str)");
  // The spare Arg that Sprintf appends lies outside the span, so the second verb finds no
  // argument.
  EXPECT_EQ(Sprintf("%d %d", 1), "1 %!d(MISSING)");
  EXPECT_EQ(Sprintf("%d", 1, "x"), "1%!(EXTRA string=x)");
  EXPECT_EQ(Sprintf("trailing %"), "trailing %!(NOVERB)");
}

TEST(Errorf, WrapKeepsTheCause) {
  Error inner("access denied", 5);
  Error e = Errorf("kill switch: %w", inner);
  EXPECT_EQ(e.Text(), "kill switch: access denied");
  ASSERT_NE(e.Cause(), nullptr);
  EXPECT_EQ(e.Cause()->Text(), "access denied");
  EXPECT_TRUE(HasSysCode(e, 5));
  EXPECT_FALSE(HasSysCode(e, 6));

  // With %v the text is the same, but no cause is linked, so code 5 cannot be found.
  Error plain = Errorf("listen: %v", inner);
  EXPECT_EQ(plain.Text(), "listen: access denied");
  EXPECT_EQ(plain.Cause(), nullptr);
  EXPECT_FALSE(HasSysCode(plain, 5));
}

}  // namespace
}  // namespace orlix
