#pragma once
// UTF-8 <-> the wide strings of the Win32 API (UTF-16 in wchar_t).

#include <string>
#include <string_view>

#include "common/strings.h"

namespace orlix::win {

inline std::wstring Wide(std::string_view utf8) {
  std::u16string u = ToUtf16(utf8);
  return std::wstring(u.begin(), u.end());
}

inline std::string Narrow(std::wstring_view wide) {
  std::u16string u(wide.begin(), wide.end());
  return FromUtf16(u);
}

}  // namespace orlix::win
