#pragma once
// Where an archive's bytes go: memory for tests, a buffered file for the service.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace orlix::zip {

class Output {
 public:
  virtual ~Output() = default;
  virtual Result<void> Write(std::string_view data) = 0;
  // Pushes out whatever is held back; the writer calls it once the archive is complete.
  virtual Result<void> Flush() { return {}; }
};

class StringOutput final : public Output {
 public:
  Result<void> Write(std::string_view data) override {
    data_.append(data);
    return {};
  }
  const std::string& Data() const { return data_; }

 private:
  std::string data_;
};

// A file opened for reading and writing, created or truncated, written
// through a buffer of kBufferSize bytes and closed when the object goes.
class FileOutput final : public Output {
 public:
  static constexpr size_t kBufferSize = 4096;

  static Result<std::unique_ptr<FileOutput>> Create(const std::filesystem::path& path);
  ~FileOutput() override;
  FileOutput(const FileOutput&) = delete;
  FileOutput& operator=(const FileOutput&) = delete;

  Result<void> Write(std::string_view data) override;
  Result<void> Flush() override;

 private:
  FileOutput(intptr_t file, std::filesystem::path path) : file_(file), path_(std::move(path)) {}
  Result<void> writeThrough(std::string_view data);

  intptr_t file_;
  std::filesystem::path path_;
  std::string buffer_;
  std::optional<Error> failed_;  // a buffered writer stays failed after its first error
};

namespace detail {
// The platform's half of FileOutput.
Result<intptr_t> CreateTruncated(const std::filesystem::path& path);
Result<void> WriteAll(intptr_t file, std::string_view data, const std::filesystem::path& path);
void CloseFile(intptr_t file);
}  // namespace detail

}  // namespace orlix::zip
