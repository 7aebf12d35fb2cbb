#pragma once
// Where the service keeps its files.

#include <filesystem>

#include "common/error.h"

namespace orlix::svc {

inline constexpr const char* kServiceVersion = "1.0.1";

// "ORLIX.net" under the ProgramData folder (on Linux ProgramData when set,
// else /var/lib); its "logs" folder is created with its parents.
Result<std::filesystem::path> DataDir();

// The ProgramData folder when the variable is unset: C:\ProgramData, /var/lib.
std::filesystem::path DefaultProgramData();

// Opens the service log in the data folder's "logs" folder, moving a log
// larger than 5 MiB aside to "service.log.1" first. When the file cannot be
// opened the log stays on standard error.
void OpenServiceLog(const std::filesystem::path& data_dir);

// Path of the engine's log; a file larger than 5 MiB is deleted first.
std::filesystem::path PrepareEngineLog(const std::filesystem::path& data_dir);

}  // namespace orlix::svc
