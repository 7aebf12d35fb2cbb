#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "app/system/log.h"
#include "common/posix/fd.h"

namespace orlix::system {

void AppendLogLine(const std::filesystem::path& log, std::string_view line) {
  // The folder is the lock: it is the one thing a rotation does not replace.
  posix::Fd dir(::open(log.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return;
  while (::flock(dir.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return;
  }
  struct stat st {};
  if (::stat(log.c_str(), &st) == 0 && NeedsRotation(static_cast<uint64_t>(st.st_size))) {
    std::filesystem::path old = log;
    old += ".old";
    (void)std::rename(log.c_str(), old.c_str());
  }
  // Not blocking: a pipe put where the log belongs must not hang the app.
  posix::Fd fd(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!fd) return;
  while (!line.empty()) {
    ssize_t n = ::write(fd.get(), line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    line.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace orlix::system
