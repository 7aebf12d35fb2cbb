/*
 * Writes a file through a memory buffer. The first write error is kept in failed_ and returned by
 * every later Write or Flush. Call Flush before destruction, since the destructor only closes the
 * file.
 */
#include "common/zip/output.h"

namespace orlix::zip {

Result<std::unique_ptr<FileOutput>> FileOutput::Create(const std::filesystem::path& path) {
  auto file = detail::CreateTruncated(path);
  if (!file) return Fail(file.error());
  return std::unique_ptr<FileOutput>(new FileOutput(*file, path));
}

FileOutput::~FileOutput() { detail::CloseFile(file_); }

Result<void> FileOutput::writeThrough(std::string_view data) {
  if (failed_) return Fail(*failed_);
  if (auto r = detail::WriteAll(file_, data, path_); !r) {
    failed_ = r.error();
    return r;
  }
  return {};
}

Result<void> FileOutput::Write(std::string_view data) {
  if (failed_) return Fail(*failed_);
  if (buffer_.size() + data.size() <= kBufferSize) {
    buffer_.append(data);
    return {};
  }
  // Older bytes must reach the file before the new data.
  if (auto r = Flush(); !r) return r;
  // Data that would fill the buffer by itself skips the copy.
  if (data.size() >= kBufferSize) return writeThrough(data);
  buffer_.append(data);
  return {};
}

Result<void> FileOutput::Flush() {
  if (buffer_.empty()) return failed_ ? Result<void>(Fail(*failed_)) : Result<void>();
  auto r = writeThrough(buffer_);
  buffer_.clear();
  return r;
}

}  // namespace orlix::zip
