#pragma once
// A known folder of the current user, such as the desktop.

#include <windows.h>
#include <shlobj.h>

#include <filesystem>
#include <optional>

namespace orlix::system {

std::optional<std::filesystem::path> KnownFolder(const KNOWNFOLDERID& id);

}  // namespace orlix::system
