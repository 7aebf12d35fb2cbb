#pragma once
// errno values as Error values, the counterpart of common/win/error.h.

#include <string_view>

#include "common/error.h"

namespace orlix::posix {

// "what: <strerror text>" carrying `err` as the system code.
Error ErrnoError(std::string_view what, int err);

}  // namespace orlix::posix
