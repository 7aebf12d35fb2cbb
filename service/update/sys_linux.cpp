#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/format.h"
#include "common/fs.h"
#include "service/update/sys.h"

namespace orlix::update {
namespace {

Error Errno(std::string_view what, int err) { return Error(Sprintf("%s: %s", what, std::strerror(err)), err); }

}  // namespace

Result<void> secureDir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);  // a symbolic link is removed, not followed
  if (ec) return Fail(Error(Sprintf("remove %s: %s", fs::ToUtf8(dir), ec.message()), ec.value()));
  if (::mkdir(dir.c_str(), 0700) != 0) return Fail(Errno("create " + fs::ToUtf8(dir), errno));
  // Whatever the umask was, and whoever raced us to the name: it must be our
  // own folder with no access for anyone else.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return Fail(Errno("stat " + fs::ToUtf8(dir), errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return Fail(Errorf("%s: not our own folder", fs::ToUtf8(dir)));
  if (::chmod(dir.c_str(), 0700) != 0) return Fail(Errno("chmod " + fs::ToUtf8(dir), errno));
  return {};
}

std::string releaseServerSetting() {
  const char* v = std::getenv("ORLIX_RELEASE_SERVER");
  return v == nullptr ? "" : v;
}

Result<File> createPrivateFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail(Errno("create " + fs::ToUtf8(path), errno));
  ::fchmod(fd, 0600);
  std::FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) {
    int err = errno;
    ::close(fd);
    return Fail(Errno("open " + fs::ToUtf8(path), err));
  }
  return File(f);
}

// Two forks: the middle child starts a new session and exits at once, so the
// program is nobody's child here and leaves no zombie behind; a pipe closed
// on exec tells the service whether the exec itself worked.
Result<void> runDetached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> owned = {program};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Fail(Errno("start " + program, errno));
  pid_t middle = ::fork();
  if (middle < 0) {
    int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return Fail(Errno("start " + program, err));
  }
  if (middle == 0) {
    ::close(report[0]);
    ::setsid();
    pid_t child = ::fork();
    if (child != 0) _exit(child < 0 ? 1 : 0);
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    // The service's own descriptors (pipe listener, sockets, logs) are none
    // of the installer's business; only the report pipe stays until exec.
    if (report[1] > 3) ::close_range(3, static_cast<unsigned>(report[1]) - 1, 0);
    ::close_range(static_cast<unsigned>(report[1]) + 1, ~0U, 0);
    ::execv(program.c_str(), argv.data());
    int err = errno;
    [[maybe_unused]] auto n = ::write(report[1], &err, sizeof err);
    _exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) return Fail(Errno("start " + program, err));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Fail("start " + program + ": fork failed");
  return {};
}

}  // namespace orlix::update
