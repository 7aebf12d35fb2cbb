/*
 * Linux versions of the replacing rename and the program path lookup. RenameReplacing syncs
 * through a new descriptor, which works because fsync acts on the file, not on one descriptor's
 * writes.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/format.h"
#include "common/fs.h"
#include "common/posix/error.h"

namespace orlix::fs {

Result<void> RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The data must be on disk before the name points at it.
  if (int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(posix::ErrnoError(Sprintf("rename %s", to.string()), errno));
  return {};
}

Result<std::filesystem::path> ProgramPath() {
  std::error_code ec;
  // The kernel keeps this link, so argv[0] and the working directory play no part.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Fail(Error(Sprintf("program path: %s", ec.message()), ec.value()));
  return p;
}

}  // namespace orlix::fs
