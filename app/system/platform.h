#pragma once
// The few facilities of the local system that the portable code here needs,
// one implementation per platform.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace orlix::system {

// An environment variable's value; none when unset or empty.
std::optional<std::string> EnvValue(const char* name);
std::filesystem::path HomeDir();
std::string HostName();

// Creates `path`, which must not exist yet, readable and writable by the
// user only, writes all of `bytes` and makes them durable before closing.
Result<void> WriteNewFile(const std::filesystem::path& path, std::string_view bytes);

// Reads a whole file of at most `max_bytes`; the open file never keeps a
// writer from renaming a new version over it.
Result<std::string> ReadUserFile(const std::filesystem::path& path, size_t max_bytes);

}  // namespace orlix::system
