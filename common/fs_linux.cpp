#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/format.h"
#include "common/fs.h"

namespace orlix::fs {

Result<void> RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The data must be on disk before the name points at it.
  if (int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    int e = errno;
    return Fail(Error(Sprintf("rename %s: %s", to.string(), std::strerror(e)), e));
  }
  return {};
}

}  // namespace orlix::fs
