/*
 * Supplies FileOutput's platform half with POSIX descriptors, carried as intptr_t between the
 * three functions. Open and write failures become Errors holding the path, the system's text and
 * the errno value.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/format.h"
#include "common/zip/output.h"

namespace orlix::zip::detail {

Result<intptr_t> CreateTruncated(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    // Saved first, since the formatting that follows may overwrite errno.
    int e = errno;
    return Fail(Error(Sprintf("open %s: %s", path.string(), std::strerror(e)), e));
  }
  return fd;
}

Result<void> WriteAll(intptr_t file, std::string_view data, const std::filesystem::path& path) {
  // A short write only advances the view: 100 bytes with 60 written leaves 40 for the next round.
  while (!data.empty()) {
    ssize_t n = ::write(static_cast<int>(file), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = n < 0 ? errno : EIO;
      return Fail(Error(Sprintf("write %s: %s", path.string(), std::strerror(e)), e));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void CloseFile(intptr_t file) { ::close(static_cast<int>(file)); }

}  // namespace orlix::zip::detail
