/*
 * Checks the text layouts, first by pattern so the machine's own zone does not matter, then by
 * exact text in zones the test sets itself.
 */
#include "common/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

namespace orlix {
namespace {

TEST(Time, LayoutsHaveTheirShape) {
  // The extra 456 microseconds show in the service log layout and are cut, not rounded, by the app
  // log layout and UnixMillis.
  SysTime t = FromUnixMillis(1700000000123) + std::chrono::microseconds(456);
  EXPECT_TRUE(std::regex_match(FormatLocal(t, TimeLayout::kServiceLog),
                               std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.123456)")));
  EXPECT_TRUE(std::regex_match(FormatLocal(t, TimeLayout::kAppLog),
                               std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.123)")));
  EXPECT_TRUE(std::regex_match(FormatLocal(t, TimeLayout::kRFC3339),
                               std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2}))")));
  EXPECT_TRUE(std::regex_match(FormatLocal(t, TimeLayout::kCompact), std::regex(R"(\d{8}-\d{6})")));
  EXPECT_EQ(UnixMillis(t), 1700000000123);
}

// Changes the zone for the whole process, and the C runtime picks it up only after the tzset call.
void SetZone(const char* tz) {
#ifdef _WIN32
  _putenv_s("TZ", tz);
  _tzset();
#else
  setenv("TZ", tz, 1);
  tzset();
#endif
}

TEST(Time, ZoneOffsetInRfc3339) {
  SysTime t = FromUnixMillis(0);
  SetZone("UTC0");
  EXPECT_EQ(FormatLocal(t, TimeLayout::kRFC3339), "1970-01-01T00:00:00Z");
  EXPECT_EQ(FormatLocal(t, TimeLayout::kServiceLog), "1970/01/01 00:00:00.000000");
  // The sign in TZ counts west of UTC as positive, so "MSK-3" is +03:00 and "EST5" is -05:00.
  SetZone("MSK-3");
  EXPECT_EQ(FormatLocal(t, TimeLayout::kRFC3339), "1970-01-01T03:00:00+03:00");
  EXPECT_EQ(FormatLocal(t, TimeLayout::kCompact), "19700101-030000");
  SetZone("EST5");
  EXPECT_EQ(FormatLocal(t, TimeLayout::kRFC3339), "1969-12-31T19:00:00-05:00");
  // Leaves later tests in this process with UTC.
  SetZone("UTC0");
}

}  // namespace
}  // namespace orlix
