/*
 * Finds the user's home, host name and settings folder on Linux, and writes and reads whole files.
 * Both folder lookups ask the environment first and fall back to the password database or a fixed
 * place; the settings folder is created before its path is returned. File calls go through
 * posix::Fd and turn errno into an Error that names the step and the path.
 */
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/system/platform.h"
#include "app/system/system.h"
#include "common/format.h"
#include "common/fs.h"
#include "common/posix/fd.h"

namespace orlix::system {
namespace {

// Takes errno as an argument so that the call reads it first; the formatting below may itself
// change it.
Error Errno(std::string_view what, const std::filesystem::path& p, int e) {
  return Error(Sprintf("%s %s: %s", what, fs::ToUtf8(p), std::strerror(e)), e);
}

}  // namespace

std::optional<std::string> EnvValue(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::filesystem::path HomeDir() {
  if (auto home = EnvValue("HOME")) return fs::FromUtf8(*home);
  // The entry lives in storage that a later lookup may overwrite; returning a path copies the name
  // out.
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

std::string HostName() {
  // Zeroed and offered one byte short, since a cut-off name need not come with a terminator.
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::filesystem::path appDataDir() {
  std::filesystem::path base;
  if (auto appdata = EnvValue("APPDATA")) {
    base = fs::FromUtf8(*appdata);
  } else if (auto config = EnvValue("XDG_CONFIG_HOME")) {
    base = fs::FromUtf8(*config);
  } else {
    base = HomeDir() / ".config";
  }
  std::filesystem::path dir = base / "ORLIX.net";
  (void)fs::MakeDirs(dir);
  return dir;
}

Result<void> WriteNewFile(const std::filesystem::path& path, std::string_view bytes) {
  posix::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return Fail(Errno("create", path, errno));
  // A write may take fewer bytes than asked; the rest goes in the next round.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Errno("write", path, errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd.get()) != 0) return Fail(Errno("sync", path, errno));
  // Closed by hand because an error at close can still mean lost data.
  if (fd.Close() != 0) return Fail(Errno("close", path, errno));
  return {};
}

Result<std::string> ReadUserFile(const std::filesystem::path& path, size_t max_bytes) {
  // Not blocking, so that a named pipe in a file's place is refused below
  // instead of waiting for a writer forever; regular files ignore the flag.
  posix::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return Fail(Errno("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(Errno("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(Sprintf("read %s: not a regular file", fs::ToUtf8(path)));
  if (static_cast<uint64_t>(st.st_size) > max_bytes)
    return Fail(Sprintf("read %s: larger than %d bytes", fs::ToUtf8(path), max_bytes));
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Errno("read", path, errno));
    if (n == 0) break;
    // The file may grow after the size check: with a limit of 100, 90 bytes at fstat and 120 by
    // now, the read is refused here.
    if (data.size() + static_cast<size_t>(n) > max_bytes)
      return Fail(Sprintf("read %s: larger than %d bytes", fs::ToUtf8(path), max_bytes));
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

}  // namespace orlix::system
