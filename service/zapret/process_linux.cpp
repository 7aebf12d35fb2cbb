// Children are forked by one long-lived thread of their own: the kernel's
// parent-death signal follows the forking thread, not the process, and the
// runner also spawns from short-lived timer threads.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "common/format.h"
#include "common/fs.h"
#include "common/posix/error.h"
#include "common/posix/fd.h"
#include "common/strings.h"
#include "service/zapret/process.h"

namespace orlix::zapret {

namespace {

class LinuxChild final : public Child {
 public:
  explicit LinuxChild(pid_t pid) : pid_(pid) {}
  // The kill comes first because Wait blocks until the process ends. Waiting afterwards reaps it,
  // so dropping a LinuxChild leaves no zombie behind.
  ~LinuxChild() override {
    Terminate();
    (void)Wait();
  }

  int Pid() const override { return pid_; }

  Result<void> Wait() override {
    // Callers queue up here and the first one does the reaping. A pid can be reaped only once, so
    // later callers get the stored result.
    std::lock_guard wait_lock(wait_mu_);
    if (!result_) {
      // Wait without reaping first, so Terminate never signals a reused pid.
      siginfo_t info{};
      // The long wait happens without mu_, so Terminate can still get in and end the process being
      // waited for.
      while (::waitid(P_PID, pid_, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
      }
      {
        // Reaping and setting reaped_ happen under one lock. Otherwise Terminate could run between
        // them and signal a pid the kernel has already given to another process.
        std::lock_guard lock(mu_);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
          result_ = Result<void>();
        } else if (WIFEXITED(status)) {
          result_ = Result<void>(Fail(Sprintf("exit status %d", WEXITSTATUS(status))));
        } else {
          result_ = Result<void>(Fail(Sprintf("signal: %s", ::sigdescr_np(WTERMSIG(status)))));
        }
      }
    }
    return *result_;
  }

  void Terminate() override {
    std::lock_guard lock(mu_);
    if (!reaped_) ::kill(pid_, SIGKILL);
  }

 private:
  const pid_t pid_;
  std::mutex wait_mu_;
  std::mutex mu_;
  bool reaped_ = false;
  std::optional<Result<void>> result_;
};

class LinuxProcesses final : public Processes {
 public:
  LinuxProcesses() : forker_([this](std::stop_token st) { run(st); }) {}
  // The thread is joined when forker_ is destroyed. Its end also triggers the parent-death signal,
  // so children still running at that point are killed.
  ~LinuxProcesses() override {
    forker_.request_stop();
    cv_.notify_all();
  }

  Result<std::unique_ptr<Child>> Spawn(const LaunchPlan& plan) override {
    // std::function needs a copyable callable and packaged_task can only be moved, hence the
    // shared pointer. Capturing plan by reference works because this call blocks on the future
    // until the task has finished.
    auto task = std::make_shared<std::packaged_task<Result<std::unique_ptr<Child>>()>>(
        [&plan] { return forkExec(plan); });
    auto fut = task->get_future();
    {
      std::lock_guard lock(mu_);
      queue_.push_back([task] { (*task)(); });
    }
    cv_.notify_all();
    return fut.get();
  }

  int EndStrays(const std::filesystem::path& binDir, int exceptPid) override {
    std::string prefix = ToLower(fs::ToUtf8(binDir));
    if (!prefix.ends_with('/')) prefix += '/';
    DIR* d = ::opendir("/proc");
    if (d == nullptr) return 0;
    int ended = 0;
    while (dirent* e = ::readdir(d)) {
      char* end = nullptr;
      long pid = std::strtol(e->d_name, &end, 10);
      // Entries such as "self" stop strtol at a letter and are skipped, which leaves only the
      // numeric process folders.
      if (*end != '\0' || pid <= 0 || pid == exceptPid || pid == ::getpid()) continue;
      char link[4096];
      std::string exe = Sprintf("/proc/%d/exe", pid);
      ssize_t n = ::readlink(exe.c_str(), link, sizeof link);
      // A result that fills the buffer may be cut short, so it is skipped and not compared.
      if (n <= 0 || static_cast<size_t>(n) >= sizeof link) continue;
      std::string image = ToLower(std::string_view(link, static_cast<size_t>(n)));
      std::string_view name = std::string_view(image).substr(image.rfind('/') + 1);
      if (name != "winws2.exe" && name != "winws.exe") continue;
      if (!IsOwnStray(image, prefix)) continue;
      // Counts the signals that were accepted; it does not wait for the processes to disappear.
      if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) ++ended;
    }
    ::closedir(d);
    return ended;
  }

 private:
  static Result<std::unique_ptr<Child>> forkExec(const LaunchPlan& plan) {
    // Everything the child needs is prepared before fork: after it only
    // async-signal-safe calls are allowed.
    std::string program = fs::ToUtf8(plan.program);
    std::string dir = fs::ToUtf8(plan.workDir);
    std::vector<std::string> args = plan.args;
    // argv points into program and args, so neither may change or go out of scope before execv.
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix::Fd out;
    if (plan.output) out.reset(::open(fs::ToUtf8(*plan.output).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    posix::Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    int pipefd[2];
    // This pipe tells the parent how the start went. Close-on-exec shuts the child's write end
    // when execv succeeds, so the parent reads end of file; on failure it reads the child's errno.
    if (::pipe2(pipefd, O_CLOEXEC) < 0) return Fail(posix::ErrnoError("pipe", errno));
    posix::Fd report_r(pipefd[0]), report_w(pipefd[1]);
    const pid_t parent = ::getpid();

    pid_t pid = ::fork();
    if (pid < 0) return Fail(posix::ErrnoError("fork", errno));
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // If the parent died before prctl took effect, the signal would never come; a changed parent
      // pid reveals that.
      if (::getppid() != parent) ::_exit(127);
      // Without a log the output goes nowhere rather than into the service's own.
      const int sink = out.get() >= 0 ? out.get() : null.get();
      // Copies made by dup2 do not inherit close-on-exec, so descriptors 0 to 2 outlive execv
      // while the originals close.
      if (null.get() >= 0) ::dup2(null.get(), 0);
      if (sink >= 0) {
        ::dup2(sink, 1);
        ::dup2(sink, 2);
      }
      int err = 0;
      if (::chdir(dir.c_str()) < 0) {
        err = errno;
      } else {
        ::execv(program.c_str(), argv.data());
        err = errno;
      }
      (void)!::write(report_w.get(), &err, sizeof err);
      ::_exit(127);
    }
    // The parent's own write end has to go first, or the read below would never see end of file.
    report_w.reset();
    int err = 0;
    ssize_t n;
    while ((n = ::read(report_r.get(), &err, sizeof err)) < 0 && errno == EINTR) {
    }
    // A full int means the child failed in chdir or execv. It is reaped here because no LinuxChild
    // will exist to do it.
    if (n == sizeof err) {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return Fail(posix::ErrnoError(Sprintf("start %s", program), err));
    }
    return std::make_unique<LinuxChild>(pid);
  }

  void run(std::stop_token st) {
    std::unique_lock lock(mu_);
    while (true) {
      // After a stop request the wait returns at once, but jobs already queued still run; the loop
      // ends only when the queue is empty, so no Spawn caller is left waiting.
      cv_.wait(lock, st, [&] { return !queue_.empty(); });
      if (queue_.empty()) return;
      auto job = std::move(queue_.front());
      queue_.pop_front();
      // Released during the job so that other threads can queue theirs while a start is in
      // progress.
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::function<void()>> queue_;
  // Declared last so that the lock, condition and queue exist before the thread starts and outlast
  // it when the object is destroyed.
  std::jthread forker_;
};

}  // namespace

std::unique_ptr<Processes> NewProcesses() { return std::make_unique<LinuxProcesses>(); }

}  // namespace orlix::zapret
