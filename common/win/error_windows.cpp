/*
 * Builds Error values from Win32 error numbers, with the system's own text when it has one and the
 * bare number otherwise.
 */
#include <windows.h>

#include "common/format.h"
#include "common/strings.h"
#include "common/win/error.h"
#include "common/win/wide.h"

namespace orlix::win {

std::string SystemMessage(unsigned long code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system stores its own buffer's address in buf, hence the cast;
  // IGNORE_INSERTS leaves placeholders such as %1 unexpanded, as no arguments are passed.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf != nullptr) text = Narrow(std::wstring_view(buf, n));
  // That buffer belongs to the caller.
  if (buf != nullptr) LocalFree(buf);
  text = std::string(TrimSpace(text));
  while (!text.empty() && text.back() == '.') text.pop_back();
  if (text.empty()) text = Sprintf("Windows error %d", code);
  return text;
}

Error CodeError(std::string_view what, unsigned long code) {
  return Error(Sprintf("%s: %s", what, SystemMessage(code)), static_cast<long>(code));
}

Error LastError(std::string_view what) { return CodeError(what, GetLastError()); }

}  // namespace orlix::win
