/*
 * Does the file calls with Win32 handles kept as integers, so that the shared class needs no
 * Windows header. Create opens a handle, Write fills it, and Close or the destructor releases it;
 * IsInUse and IsExists sort the system's error codes into causes.
 */
#include <windows.h>

#include "common/fs.h"
#include "common/win/error.h"
#include "installer/files.h"

namespace orlix::installer::files {
namespace {

const intptr_t kClosed = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);

HANDLE H(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

std::optional<uint64_t> RegularFileSize(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &a)) return std::nullopt;
  // Links and junctions are reparse points, so they are refused without being followed.
  if (a.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
    return std::nullopt;
  // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301.
  return (static_cast<uint64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
}

Result<NewFile> NewFile::Create(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(win::LastError("create " + fs::ToUtf8(path)));
  return NewFile(reinterpret_cast<intptr_t>(h), path);
}

NewFile::NewFile(NewFile&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)), path_(other.path_) {}

NewFile::~NewFile() {
  if (handle_ != kClosed) CloseHandle(H(handle_));
}

Result<void> NewFile::Write(std::string_view data) {
  while (!data.empty()) {
    // WriteFile counts in 32 bits, so a piece is at most 1 GiB: 2.5 GiB goes out as 1, 1 and 0.5.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30)), n = 0;
    if (!WriteFile(H(handle_), data.data(), chunk, &n, nullptr)) return Fail(win::LastError("write " + fs::ToUtf8(path_)));
    data.remove_prefix(n);
  }
  return {};
}

Result<void> NewFile::Close() {
  HANDLE h = H(std::exchange(handle_, kClosed));
  if (!CloseHandle(h)) return Fail(win::LastError("close " + fs::ToUtf8(path_)));
  return {};
}

bool IsInUse(long code) {
  // Replacing a running executable is answered with "access denied", not with a sharing violation.
  return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_USER_MAPPED_FILE;
}

bool IsExists(long code) { return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS; }

}  // namespace orlix::installer::files
