#pragma once
// The file calls of the extraction, keeping the system's own error codes so
// that a file held by a running program or a loaded driver can be told from
// one that is broken.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/error.h"

namespace orlix::installer::files {

// The size of `path` when it is a regular file: not a link, folder or device.
std::optional<uint64_t> RegularFileSize(const std::filesystem::path& path);

// A file created new (never opened over an existing one), written in pieces.
// Closed on destruction when Close was not called.
class NewFile {
 public:
  static Result<NewFile> Create(const std::filesystem::path& path);
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&&) = delete;
  ~NewFile();

  Result<void> Write(std::string_view data);
  Result<void> Close();
  const std::filesystem::path& path() const { return path_; }

 private:
  NewFile(intptr_t handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
  intptr_t handle_;
  std::filesystem::path path_;
};

// Whether a system error code says the file is in use: held open by a
// program, a running executable or a loaded driver.
bool IsInUse(long code);

// Whether a failed create says that the name is taken.
bool IsExists(long code);

}  // namespace orlix::installer::files
