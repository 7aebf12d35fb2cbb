#pragma once
// Files: UTF-8 paths on both platforms, atomic replace, capped reads.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace orlix::fs {

// Paths cross the program as UTF-8 text; on Windows the native form is UTF-16.
std::filesystem::path FromUtf8(std::string_view utf8);
std::string ToUtf8(const std::filesystem::path& p);

// Creates the folder and its parents; an existing folder is fine.
Result<void> MakeDirs(const std::filesystem::path& dir);

// Reads the whole file; a file larger than `max_bytes` is an error and is not read.
Result<std::string> ReadFile(const std::filesystem::path& p, size_t max_bytes);

// Writes `data` to a temporary file in the same folder, flushes it, then
// renames it over `p`, so readers see the old content or the new, never a mix.
Result<void> WriteFileAtomic(const std::filesystem::path& p, std::string_view data);

// The platform's rename that replaces an existing target.
Result<void> RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Full path of the running program: "program path: ..." when the system
// cannot say.
Result<std::filesystem::path> ProgramPath();

}  // namespace orlix::fs
