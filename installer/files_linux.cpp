/*
 * Creates, writes and closes files through POSIX calls, turning a failed call's errno into an
 * Error with both text and number. Create hands out an open descriptor, Write fills it, and Close
 * or the destructor gives it back; IsInUse and IsExists sort the saved numbers into causes.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/format.h"
#include "common/fs.h"
#include "installer/files.h"

namespace orlix::installer::files {
namespace {

constexpr intptr_t kClosed = -1;

Error Errno(std::string_view what, const std::filesystem::path& path) {
  // Saved first, because building the message can change errno.
  int e = errno;
  return Error(Sprintf("%s %s: %s", what, fs::ToUtf8(path), std::strerror(e)), e);
}

}  // namespace

std::optional<uint64_t> RegularFileSize(const std::filesystem::path& path) {
  // lstat looks at a link itself, so a link to a regular file gives nullopt too.
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

Result<NewFile> NewFile::Create(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(Errno("create", path));
  return NewFile(fd, path);
}

NewFile::NewFile(NewFile&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)), path_(other.path_) {}

NewFile::~NewFile() {
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));
}

Result<void> NewFile::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Errno("write", path_));
    // write may take fewer bytes than asked; the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> NewFile::Close() {
  // Marked closed before the call, so the destructor does not close the number again.
  int fd = static_cast<int>(std::exchange(handle_, kClosed));
  if (::close(fd) != 0) return Fail(Errno("close", path_));
  return {};
}

bool IsInUse(long code) { return code == EBUSY || code == ETXTBSY; }

bool IsExists(long code) { return code == EEXIST; }

}  // namespace orlix::installer::files
