// The browser is a child process whose descriptors 3 and 4 are the debugging
// pipe (commands in, answers and events out). It is told to end when the
// thread that started it does, so a window process killed from outside
// leaves no window behind.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/shell/browser.h"
#include "common/format.h"
#include "common/posix/error.h"
#include "common/strings.h"

namespace orlix::shell {

namespace {

class FdPipe final : public DebugPipe {
 public:
  FdPipe(int to_browser, int from_browser) : to_(to_browser), from_(from_browser) {}
  ~FdPipe() override {
    ::close(to_);
    ::close(from_);
  }
  Result<size_t> Read(char* buf, size_t n) override {
    for (;;) {
      ssize_t got = ::read(from_, buf, n);
      // Zero means end of file: no write end of the pipe is open any more. A read interrupted by a
      // signal is tried again.
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return Fail(posix::ErrnoError("read", errno));
    }
  }
  Result<void> Write(std::string_view data) override {
    // A pipe may take less than it was offered: if 4096 of 5000 bytes go through, the next round
    // sends the remaining 904.
    while (!data.empty()) {
      ssize_t put = ::write(to_, data.data(), data.size());
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return Fail(posix::ErrnoError("write", errno));
      data.remove_prefix(static_cast<size_t>(put));
    }
    return {};
  }

 private:
  int to_, from_;
};

class Child final : public BrowserProcess {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  // Waits after the kill so that the dead child is collected and leaves no zombie, for about five
  // seconds at most.
  ~Child() override {
    if (!reaped_) {
      Kill();
      WaitExit(std::chrono::seconds(5));
    }
  }
  bool WaitExit(std::chrono::milliseconds limit) override {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!reaped_) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      // ECHILD means there is no such child left to wait for, so it counts as ended too.
      if (r == pid_ || (r < 0 && errno == ECHILD)) {
        reaped_ = true;
        break;
      }
      // Tested after waitpid, so a limit of zero still asks once.
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  void Kill() override {
    // Once the child is reaped its number may pass to another process, which must not be hit.
    if (!reaped_) ::kill(pid_, SIGKILL);
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
};

bool IsExecutable(const std::filesystem::path& p) {
  struct stat st{};
  // Folders can carry the execute bit too, hence the test for a regular file.
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

Result<std::filesystem::path> FindBrowser() {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path == nullptr ? "" : path;
  // Names outrank folders: a chromium in the last PATH entry is taken before a google-chrome in
  // the first.
  for (const char* name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"}) {
    size_t at = 0;
    // For "/a:/b", five characters long, the position goes 0, 3, 6 and the loop ends.
    while (at <= dirs.size()) {
      size_t end = dirs.find(':', at);
      if (end == std::string_view::npos) end = dirs.size();
      std::string_view dir = dirs.substr(at, end - at);
      at = end + 1;
      if (dir.empty()) continue;  // an empty entry would mean the current folder
      std::filesystem::path candidate = std::filesystem::path(std::string(dir)) / name;
      if (IsExecutable(candidate)) return candidate;
    }
  }
  return Fail(Error("no Chromium or Chrome found in PATH").WithKind(kNoBrowser));
}

Result<StartedBrowser> StartBrowser(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  std::vector<std::string> argv_s{exe.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  argv_s.push_back("--remote-debugging-pipe");
  // Chromium refuses to run its sandbox as root.
  if (::geteuid() == 0) argv_s.push_back("--no-sandbox");
  std::vector<char*> argv;
  // The pointers lead into argv_s, which must not change from here on. The list is built before
  // the fork, so the child has nothing to allocate.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  // A write after the browser ended must be an error, not the end of us.
  ::signal(SIGPIPE, SIG_IGN);
  // Close-on-exec keeps these originals out of the started program; the dup2 copies at 3 and 4 do
  // not inherit the flag and stay open.
  int commands[2], answers[2];
  if (::pipe2(commands, O_CLOEXEC) != 0) return Fail(posix::ErrnoError("pipe", errno));
  if (::pipe2(answers, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(commands[0]);
    ::close(commands[1]);
    return Fail(posix::ErrnoError("pipe", e));
  }
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Above any descriptor the targets could collide with, then into place.
    int in = ::fcntl(commands[0], F_DUPFD, 10);
    // If this end were already descriptor 3, moving the command end to 3 would close it before it
    // could be copied to 4.
    int out = ::fcntl(answers[1], F_DUPFD, 10);
    if (in < 0 || out < 0 || ::dup2(in, 3) < 0 || ::dup2(out, 4) < 0) ::_exit(127);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // Saved at once, as the close calls below may overwrite errno.
  int e = errno;
  // The browser's two pipe ends are closed here as well: while we held the write end of the
  // answers, Read would never see end of file.
  if (null >= 0) ::close(null);
  ::close(commands[0]);
  ::close(answers[1]);
  if (pid < 0) {
    ::close(commands[1]);
    ::close(answers[0]);
    return Fail(posix::ErrnoError("start browser", e));
  }
  // Success here means that the fork worked. If execv fails, the child exits with 127, which shows
  // up as end of file on the pipe and through WaitExit. The fallback stays empty.
  return StartedBrowser{std::make_unique<Child>(pid), std::make_unique<FdPipe>(commands[1], answers[0])};
}

}  // namespace orlix::shell
