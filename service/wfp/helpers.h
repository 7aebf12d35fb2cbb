#pragma once
// Small pieces every step of the filter set shares.

#include <cstdint>
#include <source_location>

#include "common/error.h"

namespace orlix::wfp {

// The error a Windows system call reports: the system's message for `code`,
// carrying the code.
Error SysError(uint32_t code);

// A Windows system error gains the place that handled it: "Firewall error at
// file:line: ..."; any other error, one already wrapped included, passes
// unchanged so that the innermost place is the one reported.
Error WrapErr(Error err, std::source_location where = std::source_location::current());

template <class T>
Result<T> WrapErr(Result<T> r, std::source_location where = std::source_location::current()) {
  if (r) return r;
  return Fail(WrapErr(std::move(r.error()), where));
}

// Filter weights are single bytes (FWP_UINT8).
inline constexpr uint8_t FilterWeight(uint8_t weight) { return weight; }

}  // namespace orlix::wfp
