#pragma once
// What probably broke a connection to the backend, and the one message the
// user sees when every attempt of a call failed.

#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace orlix::netfix {

// One of "clock", "mitm", "dns", "timeout", "reset", "other", judged on the
// error and the errors it wraps.
std::string_view netReason(const Error& err);

// The user-facing error for the classes of all failed attempts of one call,
// in attempt order.
Error netError(std::span<const std::string> classes);

}  // namespace orlix::netfix
