/*
 * Turns time points into local-time text and converts them to and from Unix milliseconds.
 * FormatLocal splits the time into whole seconds and microseconds, gets the local fields from
 * timedetail::LocalTm, and derives the zone offset by counting those fields as if they were UTC.
 */
#include "common/time.h"

#include <cstdio>
#include <ctime>

namespace orlix {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the last months of the previous year, which puts the leap day at
  // the year's end.
  y -= m <= 2;
  // Shifting negative years by 399 makes the division round down, so yoe stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468
  // gives 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The zone's offset east of UTC: the local wall time read as UTC, minus t.
// Computed here because the C runtimes disagree on how to get it (and
// Windows' cannot go before 1970).
long OffsetSeconds(std::time_t t, const std::tm& local) {
  int64_t wall = DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                               static_cast<unsigned>(local.tm_mday)) * 86400 +
                 local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  // At t = 0, a local 03:00 on 1970-01-01 gives 10800, and a local 19:00 on the day before gives
  // -86400 + 68400 = -18000.
  return static_cast<long>(wall - static_cast<int64_t>(t));
}

}  // namespace

std::string FormatLocal(SysTime t, TimeLayout layout) {
  using namespace std::chrono;
  auto since = t.time_since_epoch();
  // Floor keeps the fraction non-negative before 1970: one microsecond before the epoch is second
  // -1 plus 999999 microseconds.
  auto secs = floor<seconds>(since);
  auto micros = duration_cast<microseconds>(since - secs).count();
  std::tm tm{};
  auto tt = static_cast<std::time_t>(secs.count());
  timedetail::LocalTm(tt, &tm);
  long offset = OffsetSeconds(tt, tm);
  char buf[64];
  int y = tm.tm_year + 1900, mo = tm.tm_mon + 1;
  switch (layout) {
    case TimeLayout::kServiceLog:
      std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d.%06lld", y, mo, tm.tm_mday, tm.tm_hour, tm.tm_min,
                    tm.tm_sec, static_cast<long long>(micros));
      break;
    case TimeLayout::kAppLog:
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03lld", y, mo, tm.tm_mday, tm.tm_hour, tm.tm_min,
                    tm.tm_sec, static_cast<long long>(micros / 1000));
      break;
    case TimeLayout::kRFC3339: {
      int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", y, mo, tm.tm_mday, tm.tm_hour, tm.tm_min,
                            tm.tm_sec);
      // Tests the offset and not the zone, so a zone that is at zero at this moment also prints
      // "Z".
      if (offset == 0) {
        std::snprintf(buf + n, sizeof buf - n, "Z");
      } else {
        long a = offset < 0 ? -offset : offset;
        // The sign is printed apart from the absolute value; 19800 seconds gives +05:30.
        std::snprintf(buf + n, sizeof buf - n, "%c%02ld:%02ld", offset < 0 ? '-' : '+', a / 3600, (a / 60) % 60);
      }
      break;
    }
    case TimeLayout::kCompact:
      std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", y, mo, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
      break;
  }
  return buf;
}

int64_t UnixMillis(SysTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

SysTime FromUnixMillis(int64_t ms) { return SysTime(std::chrono::milliseconds(ms)); }

}  // namespace orlix
