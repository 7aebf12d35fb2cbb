/*
 * Looks programs up on PATH and runs them, either to their end with the output captured or
 * detached. Both ways resolve argv[0] with FindOnPath first and copy argv, because the exec
 * functions take pointers to writable strings. RunProgram reads a pipe until it ends or the time
 * is up and then collects the child; StartDetached forks twice and collects the short-lived middle
 * process.
 */
#include "app/system/process_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "app/system/platform.h"
#include "common/format.h"
#include "common/fs.h"
#include "common/posix/fd.h"

extern char** environ;

namespace orlix::system {
namespace {

// Output beyond this is read and dropped, so a talkative program does not block on a full pipe.
constexpr size_t kMaxOutput = 1024 * 1024;
constexpr auto kRunLimit = std::chrono::seconds(10);

bool isExecutableFile(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// argv as the exec functions take it; the strings stay owned by `args`.
std::vector<char*> execArgs(std::vector<std::string>& args) {
  std::vector<char*> out;
  for (auto& a : args) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

// Gives the exit code, or 128 plus the signal for a killed child, so SIGKILL (9) reads as 137; -1
// when waiting itself fails.
int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::optional<std::filesystem::path> FindOnPath(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path p = fs::FromUtf8(name);
    if (isExecutableFile(p)) return p;
    return std::nullopt;
  }
  std::string path = EnvValue("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  size_t start = 0;
  for (;;) {
    size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty entry is skipped rather than read as the current folder: "/a::/b" tries /a and /b.
    if (!dir.empty()) {
      std::filesystem::path candidate = fs::FromUtf8(dir) / fs::FromUtf8(name);
      if (isExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string::npos) return std::nullopt;
    start = colon + 1;
  }
}

Result<ProgramOutput> RunProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) return Fail("run: no program");
  auto program = FindOnPath(argv[0]);
  if (!program) return Fail(Sprintf("run %s: not found", argv[0]));
  int pipe_fds[2];
  // Close-on-exec from the start, so a program started by another thread meanwhile does not
  // inherit the pipe and hold it open.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
    return Fail(Error(Sprintf("run %s: pipe: %s", argv[0], std::strerror(errno)), errno));
  posix::Fd read_end(pipe_fds[0]), write_end(pipe_fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copy on 1 does not carry the close-on-exec flag and so survives the exec; it has to be
  // made before everything from 3 up is closed.
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<std::string> args = argv;
  std::vector<char*> exec_args = execArgs(args);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program->c_str(), &actions, nullptr, exec_args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's own write end must go, or the read below would never see the end of the output.
  write_end = posix::Fd();
  if (rc != 0) return Fail(Error(Sprintf("run %s: %s", argv[0], std::strerror(rc)), rc));

  ProgramOutput result;
  auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  bool timed_out = false;
  char buf[16 * 1024];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Checked before poll, which takes a negative timeout as no limit. Less than a millisecond
    // left is cut to 0 and counts as time up.
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{read_end.get(), POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      timed_out = n == 0;
      break;
    }
    ssize_t got = ::read(read_end.get(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size_t room = kMaxOutput - result.out.size();
    result.out.append(buf, std::min(static_cast<size_t>(got), room));
  }
  // Killed before the wait, which has no limit of its own.
  if (timed_out) ::kill(pid, SIGKILL);
  result.exit_code = waitFor(pid);
  if (timed_out) return Fail(Sprintf("run %s: no answer within %v", argv[0], kRunLimit));
  return result;
}

Result<void> StartDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return Fail("start: no program");
  auto program = FindOnPath(argv[0]);
  if (!program) return Fail(Sprintf("start %s: not found", argv[0]));
  std::vector<std::string> args = argv;
  std::vector<char*> exec_args = execArgs(args);
  std::string path = program->string();
  // Everything the children use is prepared before the fork: after it only
  // calls that are safe in a child of a threaded process remain.
  pid_t middle = ::fork();
  if (middle < 0) return Fail(Error(Sprintf("start %s: %s", argv[0], std::strerror(errno)), errno));
  // The middle process leads the new session and exits at once, so the grandchild is orphaned and
  // another process collects it. _exit keeps the parent's exit handlers and buffered output from
  // running a second time.
  if (middle == 0) {
    ::setsid();
    pid_t child = ::fork();
    if (child == 0) {
      int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      ::close_range(3, ~0U, 0);
      ::execve(path.c_str(), exec_args.data(), environ);
      ::_exit(127);
    }
    ::_exit(child < 0 ? 1 : 0);
  }
  // Covers the second fork only: how the grandchild's exec went is not known here.
  if (waitFor(middle) != 0) return Fail(Sprintf("start %s: fork failed", argv[0]));
  return {};
}

}  // namespace orlix::system
