/*
 * Starts this program again with posix_spawn in the current environment and wraps the process id
 * in a Child for the host to wait on. Wait reaps the process, so it is good for one call per
 * child.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/host_process.h"
#include "common/format.h"
#include "common/fs.h"

extern char** environ;

namespace orlix::app {

namespace {

class Child final : public WindowChild {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  int Wait() override {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    // A death by signal becomes 128 plus its number, as in a shell: signal 9 gives 137, which
    // cannot be taken for the window's own code 3.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_;
};

}  // namespace

Result<std::unique_ptr<WindowChild>> StartSelf(const std::vector<std::string>& args) {
  auto exe = fs::ProgramPath();
  if (!exe) return Fail(Errorf("own program: %w", exe.error()));
  std::string self = exe->string();
  std::vector<std::string> all{self};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers borrow the strings in all, which must stay unchanged until the spawn returns.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int e = ::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ);
  if (e != 0) return Fail(Error(Sprintf("%s: %s", self, std::strerror(e)), e));
  return std::make_unique<Child>(pid);
}

}  // namespace orlix::app
