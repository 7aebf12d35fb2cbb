#pragma once
// The browser's profile folder, made ready before each start.

#include <filesystem>

#include "common/error.h"

namespace orlix::shell {

// Creates the folder and turns off, in the profile's own preferences, what
// no switch reaches: the offer to translate the page.
Result<void> PrepareProfile(const std::filesystem::path& dir);

}  // namespace orlix::shell
