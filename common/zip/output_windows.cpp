/*
 * Supplies FileOutput's platform half with Win32 file handles, cast to intptr_t for the shared
 * interface and back for the system calls.
 */
#include <windows.h>

#include "common/fs.h"
#include "common/win/error.h"
#include "common/zip/output.h"

namespace orlix::zip::detail {

Result<intptr_t> CreateTruncated(const std::filesystem::path& path) {
  // While this handle is open, others may open the file to read but not to write or delete.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(win::LastError("open " + fs::ToUtf8(path)));
  return reinterpret_cast<intptr_t>(h);
}

Result<void> WriteAll(intptr_t file, std::string_view data, const std::filesystem::path& path) {
  while (!data.empty()) {
    // WriteFile takes a 32-bit count, so data goes in chunks of at most 256 MiB: 600 MiB becomes
    // 256, 256 and 88.
    DWORD chunk = data.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(file), data.data(), chunk, &written, nullptr) || written == 0)
      return Fail(win::LastError("write " + fs::ToUtf8(path)));
    data.remove_prefix(written);
  }
  return {};
}

void CloseFile(intptr_t file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }

}  // namespace orlix::zip::detail
