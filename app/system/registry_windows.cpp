/*
 * Wraps the registry calls: opens or creates keys, reads and writes typed values and lists
 * subkeys. Opening hands back an owning key or an Error with the path; the value and listing
 * functions take a raw HKEY that the caller keeps open. Reads answer none for a missing value as
 * well as for one of the wrong type, while writes return the system's status.
 */
#include "app/system/registry_windows.h"

#include "common/win/error.h"
#include "common/win/wide.h"

namespace orlix::system {
namespace {

// Text values of the keys read here are paths and names; a value far larger
// is somebody's junk and is not read into memory.
constexpr DWORD kMaxStringBytes = 64 * 1024;

}  // namespace

Result<win::RegKey> OpenKey(HKEY root, const wchar_t* path, REGSAM access) {
  HKEY key = nullptr;
  LSTATUS rc = RegOpenKeyExW(root, path, 0, access, &key);
  if (rc != ERROR_SUCCESS) return Fail(win::CodeError("open key " + win::Narrow(path), static_cast<unsigned long>(rc)));
  return win::RegKey(key);
}

// A key that exists already is opened with its values intact.
Result<win::RegKey> CreateKey(HKEY root, const wchar_t* path, REGSAM access) {
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExW(root, path, 0, nullptr, 0, access, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return Fail(win::CodeError("create key " + win::Narrow(path), static_cast<unsigned long>(rc)));
  return win::RegKey(key);
}

std::optional<std::wstring> ReadString(HKEY key, const wchar_t* name) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size > kMaxStringBytes) return std::nullopt;
  // One character more than reported: "abc" stored without its NUL is 6 bytes and gets a buffer of
  // 4 characters.
  std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
  DWORD got = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
  // A value that outgrew the buffer since the first call fails here and reads as none.
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got) != ERROR_SUCCESS)
    return std::nullopt;
  // The value may have been replaced between the calls, type included.
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  buf.resize(got / sizeof(wchar_t));
  // Stored strings usually end with a NUL, but nothing makes them.
  if (size_t nul = buf.find(L'\0'); nul != std::wstring::npos) buf.resize(nul);
  return buf;
}

std::optional<uint64_t> ReadInteger(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  uint64_t value = 0;
  DWORD size = sizeof value;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
    return std::nullopt;
  // A DWORD fills the low four bytes of the zeroed value, Windows being little-endian.
  if (type == REG_DWORD && size == sizeof(DWORD)) return static_cast<uint32_t>(value);
  if (type == REG_QWORD && size == sizeof(uint64_t)) return value;
  return std::nullopt;
}

LSTATUS WriteString(HKEY key, const wchar_t* name, const std::wstring& value) {
  // The size is in bytes and includes the NUL: "abc" is stored as 8.
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

LSTATUS WriteDword(HKEY key, const wchar_t* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

std::vector<std::wstring> SubkeyNames(HKEY key) {
  std::vector<std::wstring> names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];  // the longest key name the registry allows, and its NUL
    // Set anew each round, because the call overwrites it with the length of the name, NUL not
    // counted.
    DWORD len = 256;
    LSTATUS rc = RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_MORE_DATA) continue;  // not a name the registry writes; skipped
    if (rc != ERROR_SUCCESS) break;
    names.emplace_back(name, len);
  }
  return names;
}

}  // namespace orlix::system
