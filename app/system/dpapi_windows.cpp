/*
 * Seals or opens bytes for the current Windows user; both directions share one path and differ
 * only in the system call and the error prefix.
 */
#include <windows.h>
#include <wincrypt.h>

#include "app/system/system.h"
#include "common/win/error.h"
#include "common/win/handle.h"

namespace orlix::system {

Result<std::string> dpapi(std::string_view bytes, bool protect) {
  DATA_BLOB in{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
  DATA_BLOB out{};
  // No description, no extra entropy, no prompt; never any user interface.
  BOOL ok = protect ? CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
                    : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
  if (!ok) return Fail(win::LastError(protect ? "protect" : "unprotect"));
  // The system allocates the result and leaves freeing it to the caller, so an owner takes it
  // before the copy, which can throw.
  win::LocalMemory owned(out.pbData);
  return std::string(reinterpret_cast<const char*>(out.pbData), out.cbData);
}

}  // namespace orlix::system
