/*
 * Starts v2ray as a child process, feeds it the configuration through a pipe and keeps its pid so
 * that the destructor can end it. ClaimPort is separate from this: it holds a file lock per port,
 * which other test processes run into.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "engine/testing/v2ray_peer.h"

extern char** environ;

namespace orlix::engine::protocols::testpeer {

struct V2rayProcess::Impl {
  pid_t pid = -1;
};

// The lock lives as long as the process: its descriptor is never closed, and
// the kernel lets it go however the process ends.
bool ClaimPort(uint16_t port) {
  mkdir("/tmp/orlix-test-ports", 0755);
  std::string path = "/tmp/orlix-test-ports/" + std::to_string(port);
  // Without O_CLOEXEC a spawned child would inherit the descriptor and could hold the lock after
  // this process ends.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return true;  // no shared folder: nothing to coordinate through
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  close(fd);
  return false;
}

V2rayProcess::V2rayProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

V2rayProcess::~V2rayProcess() {
  kill(impl_->pid, SIGTERM);
  int status = 0;
  // Blocks until the child has exited and reaps it, so no zombie is left.
  waitpid(impl_->pid, &status, 0);
}

std::unique_ptr<V2rayProcess> V2rayProcess::Start(const std::string& config, const std::vector<uint16_t>& ports,
                                                  std::string& error) {
  int in[2];
  if (pipe(in) != 0) {
    error = "pipe failed";
    return nullptr;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  // If the child kept the write end, its own stdin would never reach end of file.
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  char prog[] = "/usr/bin/v2ray";
  char arg1[] = "-config";
  char arg2[] = "stdin:";
  char* argv[] = {prog, arg1, arg2, nullptr};
  auto impl = std::make_unique<Impl>();
  int rc = posix_spawn(&impl->pid, prog, &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  if (rc != 0) {
    // posix_spawn returns the error number itself, hence strerror(rc) below.
    close(in[1]);
    error = std::string("cannot start v2ray: ") + strerror(rc);
    return nullptr;
  }
  size_t off = 0;
  while (off < config.size()) {
    ssize_t n = write(in[1], config.data() + off, config.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  // Closing the pipe marks the end of the configuration.
  close(in[1]);
  // Owned before the wait, so a port that stays shut destroys p, which stops the child.
  std::unique_ptr<V2rayProcess> p(new V2rayProcess(std::move(impl)));
  if (!WaitForPorts(ports, error)) return nullptr;
  return p;
}

}  // namespace orlix::engine::protocols::testpeer
