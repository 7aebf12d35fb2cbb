/*
 * Finds the user's home, host name and settings folder on Windows, and writes and reads whole
 * files. Folder lookups try the environment first and the shell's known folders second; EnvValue
 * uses the same wide reader and narrows the result. File handles are owned, so early returns close
 * them, and a failed file call becomes an Error made from the last system error.
 */
#include <windows.h>
#include <shlobj.h>

#include <memory>

#include "app/system/known_folder_windows.h"
#include "app/system/platform.h"
#include "app/system/system.h"
#include "common/fs.h"
#include "common/win/error.h"
#include "common/win/handle.h"
#include "common/win/wide.h"

namespace orlix::system {
namespace {

// Asks for the size first, then for the value. The size counts the NUL and the final length does
// not: for "C:\A" the calls give 5 and 4.
std::optional<std::wstring> wideEnv(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  // Zero means unset or unreadable and 1 is a lone NUL, so an empty value counts as none.
  if (n <= 1) return std::nullopt;
  std::wstring buf(n, L'\0');
  n = GetEnvironmentVariableW(name, buf.data(), n);
  // For a value that grew between the calls, the second one returns the size it needs, which is
  // more than the buffer has.
  if (n == 0 || n >= buf.size()) return std::nullopt;
  buf.resize(n);
  return buf;
}

}  // namespace

std::optional<std::filesystem::path> KnownFolder(const KNOWNFOLDERID& id) {
  PWSTR raw = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &raw);
  // The shell's buffer must be freed even when the call fails, so it is owned before the check.
  std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned(raw, CoTaskMemFree);
  if (FAILED(hr) || raw == nullptr) return std::nullopt;
  return std::filesystem::path(raw);
}

std::optional<std::string> EnvValue(const char* name) {
  auto v = wideEnv(win::Wide(name).c_str());
  if (!v) return std::nullopt;
  return win::Narrow(*v);
}

std::filesystem::path HomeDir() {
  if (auto profile = wideEnv(L"USERPROFILE")) return *profile;
  if (auto known = KnownFolder(FOLDERID_Profile)) return *known;
  return L"C:\\";
}

std::string HostName() {
  wchar_t buf[256];
  DWORD n = 256;
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf, &n)) return "";
  return win::Narrow(std::wstring_view(buf, n));
}

std::filesystem::path appDataDir() {
  // Read as UTF-16: a profile folder is often named in Cyrillic.
  std::filesystem::path base;
  if (auto appdata = wideEnv(L"APPDATA")) base = *appdata;
  else if (auto known = KnownFolder(FOLDERID_RoamingAppData)) base = *known;
  std::filesystem::path dir = base / L"ORLIX.net";
  (void)fs::MakeDirs(dir);
  return dir;
}

Result<void> WriteNewFile(const std::filesystem::path& path, std::string_view bytes) {
  win::FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return Fail(win::LastError("create " + fs::ToUtf8(path)));
  while (!bytes.empty()) {
    // WriteFile counts in a DWORD, so the size is capped before the cast: 2.5 MiB goes out as 1, 1
    // and 0.5 MiB.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1 << 20));
    DWORD wrote = 0;
    if (!WriteFile(file.get(), bytes.data(), chunk, &wrote, nullptr) || wrote == 0)
      return Fail(win::LastError("write " + fs::ToUtf8(path)));
    bytes.remove_prefix(wrote);
  }
  if (!FlushFileBuffers(file.get())) return Fail(win::LastError("flush " + fs::ToUtf8(path)));
  // release() gives the handle up, so the destructor does not close it a second time and a failed
  // close can be reported.
  if (!CloseHandle(file.release())) return Fail(win::LastError("close " + fs::ToUtf8(path)));
  return {};
}

Result<std::string> ReadUserFile(const std::filesystem::path& path, size_t max_bytes) {
  win::FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return Fail(win::LastError("open " + fs::ToUtf8(path)));
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return Fail(win::LastError("size " + fs::ToUtf8(path)));
  if (static_cast<uint64_t>(size.QuadPart) > max_bytes)
    return Fail(Sprintf("read %s: larger than %d bytes", fs::ToUtf8(path), max_bytes));
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buf, sizeof buf, &got, nullptr)) return Fail(win::LastError("read " + fs::ToUtf8(path)));
    if (got == 0) break;
    // Checked again per block, as a writer sharing the file may have made it longer since the size
    // was taken.
    if (data.size() + got > max_bytes) return Fail(Sprintf("read %s: larger than %d bytes", fs::ToUtf8(path), max_bytes));
    data.append(buf, got);
  }
  return data;
}

}  // namespace orlix::system
