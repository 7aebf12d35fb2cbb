/*
 * Fills in the broken-down local time on Windows through localtime_s.
 */
#include <ctime>

#include "common/time.h"

namespace orlix::timedetail {

void LocalTm(std::time_t t, std::tm* out) { localtime_s(out, &t); }

}  // namespace orlix::timedetail
