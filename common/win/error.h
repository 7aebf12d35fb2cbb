#pragma once
// Win32 error numbers as Error values.

#include <string>
#include <string_view>

#include "common/error.h"

namespace orlix::win {

// The system's message for a Win32 error number, one line, no trailing period.
std::string SystemMessage(unsigned long code);
// "what: <system message>" carrying `code` as the system code.
Error CodeError(std::string_view what, unsigned long code);
// CodeError with GetLastError().
Error LastError(std::string_view what);

}  // namespace orlix::win
