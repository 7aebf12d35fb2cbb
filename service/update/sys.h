#pragma once
// The operating-system side of the updater: a download folder that only the
// system can touch, a file only its owner can read, and starting the
// installer without waiting for it.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"

namespace orlix::update {

// Deletes `dir` with everything in it and creates it anew: on Windows with
// full access for SYSTEM and Administrators only (protected, inherited by
// what is created inside); elsewhere with mode 0700, owned by this process's
// user.
Result<void> secureDir(const std::filesystem::path& dir);

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Creates or truncates `path` for writing, readable and writable by its
// owner only (mode 0600) where the system has such modes.
Result<File> createPrivateFile(const std::filesystem::path& path);

// The release server that replaces the published ones, or empty: the value
// "ReleaseServer" of the machine's "SOFTWARE\ORLIX.net" key (64-bit view,
// which only administrators can write) on Windows, the environment variable
// ORLIX_RELEASE_SERVER elsewhere.
std::string releaseServerSetting();

// Starts `program` with `args` detached from this process (its own session
// or process group, no console, hidden window); does not wait for it. Only a
// failure to start is an error.
Result<void> runDetached(const std::string& program, const std::vector<std::string>& args);

}  // namespace orlix::update
