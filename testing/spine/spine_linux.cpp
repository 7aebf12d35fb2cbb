/*
 * Implements the child process with fork, execv and waitpid, along with the Linux side of the pipe
 * folder and socket cleanup. The constructor starts the child, Kill signals it, and Wait collects
 * its exit code once and keeps it for later calls.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "testing/spine/spine.h"

namespace orlix::spine {

struct ChildProcess::Impl {
  pid_t pid = -1;
  std::optional<int> code;
};

ChildProcess::ChildProcess(const std::filesystem::path& exe, const std::vector<std::string>& args, const Env& env,
                           const std::filesystem::path& out_file, const std::filesystem::path& err_file)
    : impl_(std::make_unique<Impl>()) {
  std::vector<std::string> argv_s{exe.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argv_s, which must not change from here until execv.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Set in the child after the fork, so the test's own environment stays as it was.
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // Nothing else of the test: a listening socket the child kept open
    // would take connections meant for the test's own servers.
    ::close_range(3, ~0U, 0);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  impl_->pid = pid;
}

ChildProcess::~ChildProcess() {
  Kill();
  Wait();
}

// Tells only that the fork worked; a program that cannot be executed shows up as exit code 127.
bool ChildProcess::started() const { return impl_->pid > 0; }

void ChildProcess::Kill() {
  // Once the code is known the pid has been reaped and may belong to another process, so no signal
  // is sent.
  if (impl_->pid > 0 && !impl_->code) ::kill(impl_->pid, SIGKILL);
}

int ChildProcess::Wait() {
  if (impl_->pid <= 0) return -1;
  if (!impl_->code) {
    int status = 0;
    while (::waitpid(impl_->pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A signal death becomes 128 plus its number: SIGKILL, 9, gives 137.
    impl_->code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return *impl_->code;
}


std::filesystem::path ServiceExe() { return TestProgramDir() / "OrlixService"; }

}  // namespace orlix::spine

namespace orlix::spine {
void SetPipeDirForTests(const std::filesystem::path& dir) { ::setenv("ORLIX_PIPE_DIR", dir.c_str(), 1); }
}  // namespace orlix::spine

#include "service/ipc/pipe.h"

namespace orlix::spine {
void RemovePipeLeftovers(const std::string& pipe) { ::unlink(ipc::SocketPath(pipe).c_str()); }
}  // namespace orlix::spine
