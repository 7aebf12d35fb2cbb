/*
 * Finds helper programs on PATH and runs one to its end, feeding its input and collecting its
 * output through two pipes. RunTool spawns the child, closes the child's pipe ends on this side,
 * moves data in one poll loop until both directions are done, and then waits for the child. The
 * loop has no time limit, so a dialog may stay open as long as the user likes.
 */
#include "app/shell/tool_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/format.h"
#include "common/posix/error.h"

extern char** environ;

namespace orlix::shell {

namespace {

}  // namespace

bool HaveTool(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path == nullptr ? "" : path;
  // "<=" with the step past ':' ends the loop after the last entry: for "/a:/b" the start goes 0,
  // 3, 6, and 6 is past the size of 5.
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = std::min(dirs.find(':', at), dirs.size());
    std::string dir(dirs.substr(at, end - at));
    at = end + 1;
    if (dir.empty()) continue;
    std::string p = dir + "/" + std::string(name);
    struct stat st{};
    // Directories usually carry the execute bit too, hence the test for a regular file.
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0) return true;
  }
  return false;
}

Result<ToolResult> RunTool(const std::vector<std::string>& argv, std::string_view input, Output output) {
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  // Close-on-exec keeps the child from inheriting the write end of its own input, which would stop
  // it from ever seeing the end. The copies made by dup2 stay open.
  if (::pipe2(in, O_CLOEXEC) != 0) return Fail(posix::ErrnoError("pipe", errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return Fail(posix::ErrnoError("pipe", errno));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  if (output == Output::kRead) {
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // The error comes back as the return value, not in errno. argv must hold at least the program's
  // name.
  int e = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  if (output == Output::kDiscard) {
    ::close(out[0]);
    // poll skips negative descriptors, so -1 takes this side out of the loop.
    out[0] = -1;
  }
  if (e != 0) {
    ::close(in[1]);
    if (out[0] >= 0) ::close(out[0]);
    return Fail(posix::ErrnoError(Sprintf("run %s", argv[0]), e));
  }
  // Feeding and reading at once: a tool may answer before it read all.
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  ToolResult r;
  pollfd p[2] = {{out[0], POLLIN, 0}, {input.empty() ? -1 : in[1], POLLOUT, 0}};
  if (input.empty()) ::close(in[1]);
  while (p[0].fd >= 0 || p[1].fd >= 0) {
    if (::poll(p, 2, -1) < 0 && errno != EINTR) break;
    if (p[1].fd >= 0 && p[1].revents != 0) {
      ssize_t n = ::write(in[1], input.data(), input.size());
      if (n > 0) input.remove_prefix(static_cast<size_t>(n));
      // A full pipe or an interrupted call is tried again. Other errors, such as a tool that
      // closed its input, end the feeding but not the run.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) {
        ::close(in[1]);
        p[1].fd = -1;
      }
    }
    if (p[0].revents != 0) {
      char buf[4096];
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n > 0) {
        r.out.append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(out[0]);
        p[0].fd = -1;
      }
    }
  }
  if (p[1].fd >= 0) ::close(in[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal is reported the way shells do it: signal 9 gives 137.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace orlix::shell
