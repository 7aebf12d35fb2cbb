/*
 * Builds a pair of joined network namespaces by running the ip tool, and starts programs in them.
 * Commands that run to their end go through RunIn, whose forked child joins the namespace itself,
 * while Process leaves that to ip netns exec and keeps the pid. Both prepare the child's arguments
 * and environment in a Launch before forking. Joining a namespace moves only the calling thread,
 * so WriteSysctl and WaitForListener do it on short-lived threads. Namespace names carry their
 * maker's pid, by which a later Create finds the ones left behind.
 */
#include "testing/netns/netns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>
#include <tuple>

#include "common/format.h"
#include "common/fs.h"

extern char** environ;

namespace orlix::netns {
namespace {

constexpr const char* kPrefix = "orlixt-";
const std::filesystem::path kNetnsDir = "/run/netns";
const std::filesystem::path kEtcDir = "/etc/netns";

// Gives -1 both on failure and, under WNOHANG, while the child still runs. A child killed by a
// signal yields 128 plus its number, so SIGKILL (9) gives 137.
int WaitPid(pid_t pid, int options) {
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid, &status, options)) < 0 && errno == EINTR) {
  }
  if (r <= 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Everything the child needs is prepared before fork: a multi-threaded
// parent's child may only make system calls.
struct Launch {
  Launch(const std::string& ns, const std::vector<std::string>& argv, const std::map<std::string, std::string>& env)
      : ns_path(ns.empty() ? "" : (kNetnsDir / ns).string()), args(argv) {
    for (auto& a : args) arg_ptrs.push_back(a.data());
    arg_ptrs.push_back(nullptr);
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view kv(*e);
      if (!env.contains(std::string(kv.substr(0, kv.find('='))))) vars.emplace_back(kv);
    }
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
    // The pointers lead into the strings of args and vars, so these must be complete before a
    // pointer is taken: a later push_back could move the strings.
    for (auto& v : vars) var_ptrs.push_back(v.data());
    var_ptrs.push_back(nullptr);
  }

  // In the child: never returns.
  [[noreturn]] void Exec(int out_fd) {
    if (!ns_path.empty()) {
      int fd = ::open(ns_path.c_str(), O_RDONLY | O_CLOEXEC);
      // 126 tells that the namespace could not be entered, 127 below that the program could not be
      // started. _exit skips the exit handlers and stream buffers copied from the parent.
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) ::_exit(126);
    }
    ::dup2(out_fd, 1);
    ::dup2(out_fd, 2);
    ::execvpe(arg_ptrs[0], arg_ptrs.data(), var_ptrs.data());
    ::_exit(127);
  }

  std::string ns_path;
  std::vector<std::string> args, vars;
  std::vector<char*> arg_ptrs, var_ptrs;
};

// An empty `ns` stays in the caller's namespace. Only the network namespace changes, so the
// program sees the machine's /etc, not the files of WriteEtcFile.
CommandResult RunIn(const std::string& ns, const std::vector<std::string>& argv) {
  Launch launch(ns, argv, {});
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) launch.Exec(fds[1]);
  ::close(fds[1]);
  CommandResult r;
  char buf[4096];
  ssize_t n;
  // The pipe is drained before the wait: a child with more output than the pipe holds would block
  // in write and never exit.
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) r.output.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  // After a failed fork pid is -1, which waitpid would take to mean any child; exit_code then
  // stays -1.
  if (pid > 0) r.exit_code = WaitPid(pid, 0);
  return r;
}

// Namespaces left by test programs that died before removing them.
void RemoveStale() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(kNetnsDir, ec)) {
    std::string name = e.path().filename().string();
    if (!name.starts_with(kPrefix)) continue;
    // The pid must follow the prefix directly. atoi stops at the next dash: "orlixt-1234-0-c"
    // gives 1234.
    pid_t owner = static_cast<pid_t>(std::atoi(name.c_str() + std::strlen(kPrefix)));
    // Signal 0 only checks for the process; an error other than ESRCH, such as EPERM, still means
    // that it exists. A name without a pid gives 0 and counts as stale.
    if (owner > 0 && (::kill(owner, 0) == 0 || errno != ESRCH)) continue;
    RunIn("", {"ip", "netns", "delete", name});
    std::filesystem::remove_all(kEtcDir / name, ec);
  }
}

// /proc/sys/net shows the namespace of the thread that opens it.
Result<void> WriteSysctl(const std::string& ns, const std::filesystem::path& file, const std::string& value) {
  // A thread of its own leaves the caller in its namespace; get() waits for it, so the captured
  // references stay valid.
  return std::async(std::launch::async, [&]() -> Result<void> {
    if (auto r = EnterNamespace(ns); !r) return r;
    std::ofstream out(file);
    out << value;
    out.close();
    if (!out) return Fail(Errorf("write %s in %s failed", file.string(), ns));
    return {};
  }).get();
}

}  // namespace

Result<std::unique_ptr<Namespaces>> Namespaces::Create() {
  static std::atomic<int> serial{0};
  RemoveStale();
  std::string base = Sprintf("%s%d-%d", kPrefix, ::getpid(), serial++);
  // Owning the names from here on lets the destructor remove whatever was made when a later step
  // fails.
  std::unique_ptr<Namespaces> n(new Namespaces(base + "-c", base + "-i"));
  const std::string& c = n->client_;
  const std::string& i = n->internet_;
  for (const auto& ns : {c, i}) {
    if (auto r = RunIn("", {"ip", "netns", "add", ns}); r.exit_code != 0)
      return Fail(Errorf("ip netns add %s: %s", ns, r.output));
    // No duplicate address detection on the links to come: link-local
    // addresses would change state while tests compare the namespace before
    // and after.
    if (auto r = WriteSysctl(ns, "/proc/sys/net/ipv6/conf/default/accept_dad", "0"); !r) return Fail(r.error());
  }
  std::vector<std::vector<std::string>> steps = {
      {"ip", "-n", c, "link", "add", "eth0", "type", "veth", "peer", "name", "eth0", "netns", i},
      {"ip", "-n", c, "link", "add", "eth1", "type", "veth", "peer", "name", "eth1", "netns", i},
  };
  for (const auto& [ns, first, second, first6] :
       {std::tuple{c, kClient4, kSecondClient4, kClient6}, std::tuple{i, kInternet4, kSecondInternet4, kInternet6}}) {
    steps.push_back({"ip", "-n", ns, "link", "set", "lo", "up"});
    steps.push_back({"ip", "-n", ns, "addr", "add", std::string(first) + "/24", "dev", "eth0"});
    steps.push_back({"ip", "-n", ns, "-6", "addr", "add", std::string(first6) + "/64", "dev", "eth0", "nodad"});
    steps.push_back({"ip", "-n", ns, "addr", "add", std::string(second) + "/24", "dev", "eth1"});
    steps.push_back({"ip", "-n", ns, "link", "set", "eth0", "up"});
    steps.push_back({"ip", "-n", ns, "link", "set", "eth1", "up"});
  }
  steps.push_back({"ip", "-n", i, "addr", "add", std::string(kRemote4) + "/32", "dev", "lo"});
  steps.push_back({"ip", "-n", i, "addr", "add", std::string(kPublic4) + "/32", "dev", "lo"});
  steps.push_back({"ip", "-n", i, "-6", "addr", "add", std::string(kRemote6) + "/128", "dev", "lo"});
  // The default routes come last, since they need eth0 up and the gateway within its subnet. A
  // test's default route with a metric below 100 takes precedence.
  steps.push_back({"ip", "-n", c, "route", "add", "default", "via", kInternet4, "dev", "eth0", "metric", "100"});
  steps.push_back({"ip", "-n", c, "-6", "route", "add", "default", "via", kInternet6, "dev", "eth0", "metric", "100"});
  for (const auto& step : steps) {
    auto r = RunIn("", step);
    if (r.exit_code != 0) {
      std::string command;
      for (const auto& a : step) command += (command.empty() ? "" : " ") + a;
      return Fail(Errorf("%s: %s", command, r.output));
    }
  }
  // Programs in the namespaces change their resolver settings, never the machine's.
  for (const auto& ns : {c, i}) {
    if (auto r = n->WriteEtcFile(ns, "resolv.conf", Sprintf("nameserver %s\n", kInternet4)); !r) return Fail(r.error());
  }
  return n;
}

// Failures are ignored, as after a partial Create one of the namespaces may not exist. Programs
// and sockets inside should be gone first, since the kernel keeps a namespace alive for as long as
// they use it.
Namespaces::~Namespaces() {
  // Deleting a namespace takes its veth ends, addresses and routes along.
  RunIn("", {"ip", "netns", "delete", client_});
  RunIn("", {"ip", "netns", "delete", internet_});
  std::error_code ec;
  std::filesystem::remove_all(kEtcDir / client_, ec);
  std::filesystem::remove_all(kEtcDir / internet_, ec);
}

Result<void> Namespaces::SetHosts(const std::string& ns, const std::string& text) const {
  return WriteEtcFile(ns, "hosts", text);
}

std::filesystem::path Namespaces::EtcFile(const std::string& ns, const std::string& name) const {
  return kEtcDir / ns / name;
}

Result<void> Namespaces::WriteEtcFile(const std::string& ns, const std::string& name, const std::string& text) const {
  std::error_code ec;
  std::filesystem::create_directories(kEtcDir / ns, ec);
  if (ec) return Fail(Errorf("%s: %s", (kEtcDir / ns).string(), ec.message()));
  return fs::WriteFileAtomic(EtcFile(ns, name), text);
}

CommandResult Namespaces::Run(const std::string& ns, const std::vector<std::string>& argv) const {
  return RunIn(ns, argv);
}

Process::Process(const std::string& ns, const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env, const std::filesystem::path& output) {
  std::vector<std::string> command = {"ip", "netns", "exec", ns};
  command.insert(command.end(), argv.begin(), argv.end());
  // Launch gets no namespace because ip enters it, then runs the program in its own place, so pid_
  // is the program's.
  Launch launch("", command, env);
  int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_ = ::fork();
  if (pid_ == 0) launch.Exec(out);
  if (out >= 0) ::close(out);
}

Process::~Process() {
  Signal(SIGKILL);
  Wait();
}

void Process::Signal(int sig) {
  // Once code_ is set the child has been reaped and its pid may belong to another process, so no
  // signal is sent.
  if (pid_ > 0 && code_ < 0) ::kill(pid_, sig);
}

int Process::Wait() {
  if (pid_ > 0 && code_ < 0) code_ = WaitPid(pid_, 0);
  return code_;
}

// Polls every 10 ms, and at least once even with a zero timeout. On a timeout code_ stays -1, so a
// later Wait or WaitFor can still collect the exit code.
int Process::WaitFor(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (pid_ > 0 && code_ < 0) {
    code_ = WaitPid(pid_, WNOHANG);
    if (code_ >= 0 || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return code_;
}

Result<void> EnterNamespace(const std::string& ns) {
  int fd = ::open((kNetnsDir / ns).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Errorf("open namespace %s: %s", ns, std::strerror(errno)));
  int rc = ::setns(fd, CLONE_NEWNET);
  // Saved because close may overwrite errno.
  int err = errno;
  ::close(fd);
  if (rc != 0) return Fail(Errorf("enter namespace %s: %s", ns, std::strerror(err)));
  return {};
}

// The host must be a numeric address: a name matches neither family and gives false at once.
bool WaitForListener(const std::string& ns, const std::string& host, uint16_t port, std::chrono::milliseconds timeout) {
  bool ok = false;
  std::thread t([&] {
    if (!EnterNamespace(ns)) return;
    sockaddr_storage ss{};
    socklen_t len;
    auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (::inet_pton(AF_INET, host.c_str(), &s4->sin_addr) == 1) {
      s4->sin_family = AF_INET;
      s4->sin_port = htons(port);
      len = sizeof *s4;
    } else if (::inet_pton(AF_INET6, host.c_str(), &s6->sin6_addr) == 1) {
      s6->sin6_family = AF_INET6;
      s6->sin6_port = htons(port);
      len = sizeof *s6;
    } else {
      return;
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ok && std::chrono::steady_clock::now() < deadline) {
      // Each try takes a fresh socket, since a socket's state is unspecified after a failed
      // connect.
      int s = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ok = s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&ss), len) == 0;
      if (s >= 0) ::close(s);
      if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  t.join();
  return ok;
}

}  // namespace orlix::netns
