#pragma once
// Time stamps in the local-time layouts the product writes, and Unix milliseconds.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace orlix {

using SysTime = std::chrono::system_clock::time_point;

enum class TimeLayout {
  kServiceLog,  // 2006/01/02 15:04:05.000000
  kAppLog,      // 2006-01-02 15:04:05.000
  kRFC3339,     // 2006-01-02T15:04:05+03:00, "Z" for UTC
  kCompact,     // 20060102-150405
};

std::string FormatLocal(SysTime t, TimeLayout layout);

int64_t UnixMillis(SysTime t);
SysTime FromUnixMillis(int64_t ms);

namespace timedetail {
// Broken-down local time of `t`.
void LocalTm(std::time_t t, std::tm* out);
}  // namespace timedetail

}  // namespace orlix
