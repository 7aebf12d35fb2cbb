/*
 * Writes a file with an exact mode on POSIX by filling a temporary sibling, named after the
 * process ID, and renaming it over the target. A failure at any step removes the sibling.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/format.h"
#include "common/fs.h"
#include "service/server/tg_files.h"

namespace orlix::server {

Result<void> WriteFileMode(const std::filesystem::path& path, std::string_view data, unsigned mode) {
  std::filesystem::path tmp = path;
  tmp += Sprintf(".%d.tmp", static_cast<int>(::getpid()));
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return Fail(Error(Sprintf("create %s: %s", tmp.string(), std::strerror(errno)), errno));
  // The umask must not loosen or tighten what the file is meant to be.
  bool ok = ::fchmod(fd, mode) == 0;
  while (ok && !data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, otherwise the loop could spin without progress.
    ok = n > 0;
    if (ok) data.remove_prefix(static_cast<size_t>(n));
  }
  // Saved now, because close and unlink may overwrite errno.
  int e = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(tmp.c_str());
    return Fail(Error(Sprintf("write %s: %s", tmp.string(), std::strerror(e)), e));
  }
  if (auto r = fs::RenameReplacing(tmp, path); !r) {
    ::unlink(tmp.c_str());
    return r;
  }
  return {};
}

}  // namespace orlix::server
