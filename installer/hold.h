#pragma once
// For tests: keeps a file from being replaced, as a running program keeps
// its executable. On Windows the file is held open without sharing (the
// system then answers "in use"); elsewhere a folder stands at its name.

#include <filesystem>
#include <memory>

namespace orlix::installer::testing {

class Hold {
 public:
  virtual ~Hold() = default;
};

// Creates the file (or the folder) at `path` when missing; released on destruction.
std::unique_ptr<Hold> HoldFile(const std::filesystem::path& path);

// Whether a held file fails as "in use" on this system.
extern const bool kHeldIsInUse;

}  // namespace orlix::installer::testing
