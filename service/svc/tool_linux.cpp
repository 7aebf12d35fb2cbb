/*
 * Runs a program found on PATH and collects what it prints and how it ends. RunTool spawns it with
 * one pipe for both output streams, reads that to its end and then reaps the child. RunToolOk
 * builds on it and turns a non-zero exit into a one-line error.
 */
#include "service/svc/tool_linux.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/format.h"
#include "common/posix/error.h"
#include "common/posix/fd.h"
#include "common/strings.h"

extern char** environ;

namespace orlix::svc {

namespace {

constexpr size_t kMaxOutput = 64 * 1024;

std::string CommandText(const std::vector<std::string>& argv) {
  std::string text;
  for (const auto& a : argv) text += (text.empty() ? "" : " ") + a;
  return text;
}

}  // namespace

Result<ToolResult> RunTool(const std::vector<std::string>& argv) {
  if (argv.empty()) return Fail("run: no program");
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return Fail(posix::ErrnoError(Sprintf("run %s", argv[0]), errno));
  posix::Fd read_end(ends[0]), write_end(ends[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy must be closed before the reading starts: while it is open, read never
  // reports the end of the output.
  write_end.reset();
  if (rc != 0) return Fail(posix::ErrnoError(Sprintf("run %s", argv[0]), rc));
  ToolResult result;
  char buf[4096];
  for (;;) {
    ssize_t got = ::read(read_end.get(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Past the limit this appends nothing but the reading goes on, as a child facing a full pipe
    // would block and never exit.
    result.output.append(buf, std::min(static_cast<size_t>(got), kMaxOutput - result.output.size()));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // As in a shell, a tool killed by signal 9 gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

Result<std::string> RunToolOk(const std::vector<std::string>& argv) {
  auto r = RunTool(argv);
  if (!r) return Fail(r.error());
  if (r->exit_code == 0) return r->output;
  std::string said(TrimSpace(r->output));
  for (char& c : said) {
    if (c == '\n') c = ' ';
  }
  if (said.empty()) said = Sprintf("exit status %d", r->exit_code);
  return Fail(Sprintf("%s: %s", CommandText(argv), said));
}

}  // namespace orlix::svc
