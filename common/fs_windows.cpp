/*
 * Windows versions of the replacing rename and the program path lookup, both on the wide-character
 * API.
 */
#include <windows.h>

#include "common/format.h"
#include "common/fs.h"
#include "common/win/error.h"

namespace orlix::fs {

Result<void> RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Fail(win::LastError(Sprintf("rename %s", ToUtf8(to))));
  }
  return {};
}

Result<std::filesystem::path> ProgramPath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Fail(win::LastError("program path"));
    // A path that does not fit is cut and n equals the buffer size, so only a smaller n proves it
    // complete. Otherwise the buffer doubles, 260 to 520 and so on.
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace orlix::fs
