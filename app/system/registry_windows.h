#pragma once
// The registry reads and writes of local state, with the types and limits
// the values are checked against.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/win/handle.h"

namespace orlix::system {

Result<win::RegKey> OpenKey(HKEY root, const wchar_t* path, REGSAM access);
Result<win::RegKey> CreateKey(HKEY root, const wchar_t* path, REGSAM access);

// A REG_SZ or REG_EXPAND_SZ value as it is stored (nothing expanded).
std::optional<std::wstring> ReadString(HKEY key, const wchar_t* name);
// A REG_DWORD or REG_QWORD value.
std::optional<uint64_t> ReadInteger(HKEY key, const wchar_t* name);

LSTATUS WriteString(HKEY key, const wchar_t* name, const std::wstring& value);
LSTATUS WriteDword(HKEY key, const wchar_t* name, DWORD value);

std::vector<std::wstring> SubkeyNames(HKEY key);

}  // namespace orlix::system
