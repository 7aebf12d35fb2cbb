// The service under systemd, and "install" and "uninstall" on Linux. systemd
// cannot run here as PID 1, so the service is started as the child of a PID 1
// of its own (a new PID namespace) with a notify socket of the test's, and
// "install" and "uninstall" run against a system root of the test's own:
// real groupadd and groupdel on its group files, a systemctl stand-in that
// records its calls and plays the service manager, handing enable and
// disable to the real systemctl, which works offline on the root. The unit
// the program writes is checked by systemd-analyze.

#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "common/fs.h"
#include "common/strings.h"
#include "service/ipc/client.h"
#include "service/ipc/pipe.h"
#include "service/ipc/records.h"
#include "service/svc/unit.h"
#include "testing/spine/spine.h"

namespace orlix::svc {
namespace {

// All its state is in files under STANDIN_DIR. A start copies "runs-as" into "state" unless
// "refuse-start" exists, a stop writes "inactive", and is-active prints the state and exits with
// zero just for "active". Commands without a branch, such as daemon-reload and reset-failed, are
// recorded and succeed.
constexpr const char* kStandIn = R"(#!/bin/sh
# Records each call; answers for the one unit as the service manager would.
printf '%s\n' "$*" >>"$STANDIN_DIR/calls"
[ "$1" = --no-ask-password ] && shift
state=$STANDIN_DIR/state
case "$1" in
  enable|disable) exec /usr/bin/systemctl --root="$ORLIX_SYSTEM_ROOT" "$@" ;;
  start)
    if [ -f "$STANDIN_DIR/refuse-start" ]; then
      echo "Failed to start orlix-net.service: Unit orlix-net.service has a bad unit file setting." >&2
      exit 1
    fi
    cat "$STANDIN_DIR/runs-as" >"$state" ;;
  stop) echo inactive >"$state" ;;
  is-active)
    s=$(cat "$state" 2>/dev/null || echo inactive)
    echo "$s"
    [ "$s" = active ] ;;
esac
)";

// What `systemd-analyze ARGS` printed, both streams, and its exit status.
spine::ProgramResult Analyze(const std::vector<std::string>& args) { return spine::RunProgram("/usr/bin/systemd-analyze", args); }

std::string Text(const std::filesystem::path& p) { return fs::ReadFile(p, 1 << 20).value_or("<none>"); }

// Runs the real service program against a system root in a temporary directory. Run points the
// program there through the environment; the tests then read the recorded systemctl calls, the
// unit, its enablement link and the group file.
class SystemdInstallTest : public ::testing::Test {
 protected:
  // The failures test calls this again before each case, so it has to work over what an earlier
  // run left: existing directories are accepted and the files are written anew.
  void SetUp() override {
    std::filesystem::create_directories(root() / "etc");
    // groupadd and groupdel get this root as their prefix and work on these files, so the
    // machine's own groups stay as they are.
    for (const char* f : {"group", "gshadow", "passwd", "shadow"}) Write(root() / "etc" / f, "");
    Write(dir_.path() / "systemctl", kStandIn);
    std::filesystem::permissions(dir_.path() / "systemctl", std::filesystem::perms(0755));
    RunsAs("active");
  }

  std::filesystem::path root() const { return dir_.path() / "root"; }
  std::filesystem::path unit() const { return root() / "etc/systemd/system/orlix-net.service"; }
  std::filesystem::path wants() const { return root() / "etc/systemd/system/multi-user.target.wants/orlix-net.service"; }

  // The temporary stream closes at the end of the statement, so the text is on disk before a
  // program that reads it starts. An existing file is replaced.
  static void Write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }
  void WritePackageUnit() {
    std::filesystem::create_directories(root() / "lib/systemd/system");
    // Install and Uninstall look just at whether this file exists; its text plays no part in the
    // refusal.
    Write(root() / "lib/systemd/system/orlix-net.service", UnitFile("/usr/lib/orlix-net/OrlixService").value());
  }
  // The state the unit reaches after a start.
  void RunsAs(const std::string& state) { Write(dir_.path() / "runs-as", state + "\n"); }

  // Runs the service program with one command, as the test's own user or, when `as` is given, with
  // that number as both user and group id.
  spine::ProgramResult Run(const std::string& command, const std::string& as = {}) {
    std::filesystem::remove(dir_.path() / "calls");
    spine::Env env{{"ORLIX_SYSTEM_ROOT", fs::ToUtf8(root())},
                   {"ORLIX_SYSTEMCTL", fs::ToUtf8(dir_.path() / "systemctl")},
                   {"STANDIN_DIR", fs::ToUtf8(dir_.path())}};
    if (as.empty()) return spine::RunProgram(spine::ServiceExe(), {command}, env);
    return spine::RunProgram("/usr/bin/setpriv", {"--reuid=" + as, "--regid=" + as, "--clear-groups",
                                                  fs::ToUtf8(spine::ServiceExe()), command}, env);
  }

  // One entry for each systemctl call, in order. Without the file the list is empty, which is how
  // the tests see that systemctl was not run at all.
  std::vector<std::string> Calls() {
    std::vector<std::string> calls;
    std::ifstream in(dir_.path() / "calls");
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
  }

  // Counts the entries of the group "orlix", so a duplicate shows as 2. A missing or unreadable
  // file counts as 0.
  int GroupLines() {
    int n = 0;
    std::ifstream in(root() / "etc/group");
    for (std::string line; std::getline(in, line);) n += line.starts_with("orlix:");
    return n;
  }

  spine::TempDir dir_;
};

// Four runs over one root, each building on what the one before left. The call lists are compared
// whole, so an added, dropped or reordered systemctl call in Install or Uninstall fails here.
TEST_F(SystemdInstallTest, InstallsTwiceAndUninstallsTwiceLeavingNothingBehind) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for groupadd";
  auto first = Run("install");
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out + first.err, "");
  // There is no stop, as no unit file exists yet. The single is-active is the first poll, which
  // already reads "active"; a slower start would add one such call every 200 ms.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"--no-ask-password daemon-reload",
                                               "--no-ask-password enable orlix-net.service",
                                               "--no-ask-password start --no-block orlix-net.service",
                                               "--no-ask-password is-active orlix-net.service"}));
  EXPECT_EQ(Text(unit()), UnitFile(fs::ToUtf8(spine::ServiceExe())).value());
  EXPECT_EQ(std::filesystem::status(unit()).permissions(), std::filesystem::perms(0644));
  EXPECT_TRUE(std::filesystem::is_symlink(wants()));
  EXPECT_EQ(GroupLines(), 1);

  // Again: the running service is stopped first, and the group stays one.
  auto second = Run("install");
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(Calls(), (std::vector<std::string>{"--no-ask-password stop --no-block orlix-net.service",
                                               "--no-ask-password is-active orlix-net.service",
                                               "--no-ask-password daemon-reload",
                                               "--no-ask-password enable orlix-net.service",
                                               "--no-ask-password start --no-block orlix-net.service",
                                               "--no-ask-password is-active orlix-net.service"}));
  EXPECT_EQ(GroupLines(), 1);

  auto removed = Run("uninstall");
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(removed.out + removed.err, "");
  // The group's removal does not show here, since groupdel is run directly; GroupLines checks it
  // below.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"--no-ask-password stop --no-block orlix-net.service",
                                               "--no-ask-password is-active orlix-net.service",
                                               "--no-ask-password disable orlix-net.service",
                                               "--no-ask-password daemon-reload",
                                               "--no-ask-password reset-failed orlix-net.service"}));
  EXPECT_FALSE(std::filesystem::exists(unit()));
  // Asked of the link itself: exists() follows a link and would miss one left dangling.
  EXPECT_FALSE(std::filesystem::is_symlink(wants()));
  EXPECT_EQ(GroupLines(), 0);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root() / "etc/systemd")) {
    // Empty directories may stay; a file or a dangling link counts as left behind.
    if (!e.is_directory()) left.push_back(e.path().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{});

  auto again = Run("uninstall");
  EXPECT_EQ(again.exit_code, 0) << again.err;
  // With no unit file Uninstall returns success before its first systemctl call.
  EXPECT_EQ(Calls(), std::vector<std::string>{});
}

// Each case arranges one obstacle, runs one command and checks the exit code, the silent standard
// output and the start of the error text. The "never running" case takes the full 50 polls of 200
// ms, about 10 s.
TEST_F(SystemdInstallTest, FailuresGiveTheWindowsTextsAndExitCodeOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for groupadd and to act as another user";
  struct Case {
    const char* name;
    std::string command, as;
    // Called after SetUp, so it can spoil what SetUp has just made.
    std::function<void()> arrange;
    // A prefix is enough: in the groupadd case the temporary root's path and the tool's own words
    // follow, and both vary.
    std::string err_start;
    bool untouched = false;  // no systemctl call, no group made
  } cases[] = {
      {"start refused", "install", "", [&] { Write(dir_.path() / "refuse-start", ""); },
       "service created but did not start: " + fs::ToUtf8(dir_.path() / "systemctl") +
           " --no-ask-password start --no-block orlix-net.service: Failed to start orlix-net.service: Unit "
           "orlix-net.service has a bad unit file setting.\n"},
      // Starting for good, or failing and being restarted: not running after 10 s.
      {"never running", "install", "", [&] { RunsAs("activating"); }, "service did not reach the running state\n"},
      {"unusable group file", "install", "", [&] {
         // With a directory in its place groupadd cannot use the group file, even as root.
         std::filesystem::remove(root() / "etc/group");
         std::filesystem::create_directory(root() / "etc/group");
       },
       "create group orlix: groupadd --prefix "},
      {"install as a user", "install", "65534", [] {}, "install: run as root (sudo OrlixService install)\n", true},
      {"uninstall as a user", "uninstall", "65534", [] {}, "uninstall: run as root (sudo OrlixService uninstall)\n",
       true},
      {"install with the package there", "install", "", [&] { WritePackageUnit(); },
       "install: the package orlix-net has installed the service already\n", true},
      {"uninstall with the package there", "uninstall", "", [&] { WritePackageUnit(); },
       "uninstall: the service belongs to the package orlix-net (sudo apt remove orlix-net)\n", true},
  };
  for (auto& c : cases) {
    // Undoes what the arrangements did. remove_all is needed because one case leaves a directory
    // here, which SetUp could not write over. Units written by earlier cases stay, so a later
    // install may begin with a stop.
    std::filesystem::remove_all(root() / "etc/group");
    std::filesystem::remove(dir_.path() / "refuse-start");
    std::filesystem::remove_all(root() / "lib");
    SetUp();
    c.arrange();
    auto r = Run(c.command, c.as);
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_TRUE(r.err.starts_with(c.err_start)) << c.name << ": " << r.err;
    // The checks for root and for the package come before the first change, so a refused command
    // must leave no trace.
    if (c.untouched) {
      EXPECT_EQ(Calls(), std::vector<std::string>{}) << c.name;
      EXPECT_EQ(GroupLines(), 0) << c.name;
    }
  }
}

TEST(SystemdUnitTest, TheUnitPassesSystemdsChecksAndIsHardenedToOk) {
  spine::TempDir dir;
  // The program's real path is used because the verification also looks for the command the unit
  // starts.
  auto unit = UnitFile(fs::ToUtf8(spine::ServiceExe()));
  ASSERT_TRUE(unit) << unit.error().Text();
  // The file needs the unit's real name: systemd-analyze takes the name from it, and the line
  // sought below contains it.
  std::ofstream(dir.path() / "orlix-net.service") << *unit;
  std::string path = fs::ToUtf8(dir.path() / "orlix-net.service");

  // No warning either: a misspelt or misplaced key is only a warning.
  auto verify = Analyze({"verify", path});
  EXPECT_EQ(verify.exit_code, 0);
  EXPECT_EQ(verify.out + verify.err, "");

  auto security = Analyze({"security", "--offline=yes", "--no-pager", path});
  const std::string mark = "Overall exposure level for orlix-net.service: ";
  size_t at = security.out.find(mark);
  ASSERT_NE(at, std::string::npos) << security.out << security.err;
  std::string level = security.out.substr(at + mark.size());
  level = level.substr(0, level.find('\n'));
  // stod reads the leading number and stops at the blank, so "4.2 OK" gives 4.2. The whole text is
  // kept for the failure message.
  double exposure = std::stod(level);
  EXPECT_LE(exposure, 4.9) << level;  // the "OK" band or better
}

// Checks both outcomes of UnitFile: a blank leads to quotes, letters outside ASCII pass unchanged,
// and a relative path or one with "%", "$", a backslash, a quote or a control character is
// refused.
TEST(SystemdUnitTest, ProgramPathsAreWrittenAsSystemdReadsThemOrRefused) {
  struct Case {
    std::string program;
    std::string exec;  // empty: refused
  } cases[] = {
      {"/usr/lib/orlix-net/OrlixService", "ExecStart=/usr/lib/orlix-net/OrlixService\n"},
      {"/opt/ORLIX net/OrlixService", "ExecStart=\"/opt/ORLIX net/OrlixService\"\n"},
      {"/opt/Орликс/OrlixService", "ExecStart=/opt/Орликс/OrlixService\n"},
      {"relative/OrlixService", ""},
      {"/opt/100%/OrlixService", ""},
      {"/opt/$HOME/OrlixService", ""},
      {"/opt/a\\x20b/OrlixService", ""},
      {"/opt/\"q\"/OrlixService", ""},
      {"/opt/new\nline/OrlixService", ""},
  };
  for (const auto& c : cases) {
    auto unit = UnitFile(c.program);
    if (c.exec.empty()) {
      ASSERT_FALSE(unit) << c.program;
      EXPECT_TRUE(unit.error().Text().starts_with("unit: program path ")) << unit.error().Text();
      continue;
    }
    ASSERT_TRUE(unit) << c.program;
    // The line break before and the one that ends `exec` make this match a complete line, so stray
    // text after the path would fail.
    EXPECT_NE(unit->find("\n" + c.exec), std::string::npos) << *unit;
    EXPECT_EQ(unit->find("@PROGRAM@"), std::string::npos);
  }
}

// The service manager's end of the notify protocol: datagrams that carry
// the sender's process id.
class NotifySocket {
 public:
  // A constructor cannot return a failure, so bound() tells whether the socket is usable; check it
  // before starting a service. The service must start after this, or its first report would find
  // no socket.
  explicit NotifySocket(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    int on = 1;
    // SO_PASSCRED makes the kernel attach the sender's credentials to each datagram; without it
    // Next would find no process id.
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
             ::setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
  }
  ~NotifySocket() { ::close(fd_); }
  bool bound() const { return bound_; }

  struct Report {
    std::string text;
    // The kernel translates the id into the receiver's PID namespace, so the test can signal this
    // process although the service sees another number for itself.
    pid_t sender = 0;
  };
  // The next report; none when nothing comes within 20 seconds.
  std::optional<Report> Next() {
    pollfd p{fd_, POLLIN, 0};
    // Anything but 1 is a time-out or an error, and both count as no report.
    if (::poll(&p, 1, 20000) != 1) return std::nullopt;
    char buf[4096];
    // Room for one credentials record, aligned as the header at its start requires.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec iov{buf, sizeof buf};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd_, &msg, 0);
    if (n < 0) return std::nullopt;
    Report r{std::string(buf, static_cast<size_t>(n))};
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
        ucred cred{};
        // Copied out, as the data in a control message need not be aligned for the struct.
        std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
        r.sender = cred.pid;
      }
    }
    return r;
  }

 private:
  int fd_;
  bool bound_ = false;
};

// Starts the service with its notify socket, data directory and pipe directory all under one
// temporary directory. A test binds a NotifySocket first, calls StartUnderPidOne, and learns from
// the reports when the service is ready and which process to signal.
class SystemdServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a PID namespace";
    const char* old = std::getenv("ORLIX_PIPE_DIR");
    // Kept as a copy, since changing the environment can invalidate the pointer from getenv.
    if (old != nullptr) old_pipe_dir_ = old;
    // The same directory as the service is given, so the client in this process looks for the
    // socket where the service makes it.
    spine::SetPipeDirForTests(dir_.path() / "run");
  }
  void TearDown() override {
    if (old_pipe_dir_) spine::SetPipeDirForTests(*old_pipe_dir_);
    else ::unsetenv("ORLIX_PIPE_DIR");
  }

  // The service program as the child of the PID 1 of a new PID namespace.
  std::unique_ptr<spine::ChildProcess> StartUnderPidOne(spine::Env env) {
    env["NOTIFY_SOCKET"] = fs::ToUtf8(notify_path());
    env["ProgramData"] = fs::ToUtf8(dir_.path());
    env["ORLIX_PIPE_DIR"] = fs::ToUtf8(dir_.path() / "run");
    // unshare has to fork, because a new PID namespace takes in children and not the caller. The
    // shell becomes PID 1, and the "exit $?" after the program keeps it from replacing itself with
    // the service, which thus stays a child; it also passes the exit code on. "sh" fills $0, so
    // the program's path is $1.
    return std::make_unique<spine::ChildProcess>(
        "/usr/bin/unshare",
        std::vector<std::string>{"--pid", "--fork", "--kill-child", "/bin/sh", "-c", "\"$1\"; exit $?", "sh",
                                 fs::ToUtf8(spine::ServiceExe())},
        env, dir_.path() / "out", dir_.path() / "err");
  }

  std::filesystem::path notify_path() const { return dir_.path() / "notify"; }
  std::string Log() const { return Text(dir_.path() / "ORLIX.net" / "logs" / "service.log"); }

  spine::TempDir dir_;
  std::optional<std::string> old_pipe_dir_;
};

TEST_F(SystemdServiceTest, ReportsReadyWhenListeningAndStopsInOrderOnSigterm) {
  NotifySocket manager(notify_path());
  ASSERT_TRUE(manager.bound());
  // The group is named because the default one, "orlix", need not exist on the test machine.
  auto service = StartUnderPidOne({{"ORLIX_PIPE_GROUP", "nogroup"}});
  auto ready = manager.Next();
  ASSERT_TRUE(ready) << Text(dir_.path() / "err");
  EXPECT_EQ(ready->text, "READY=1");

  // Ready means served: the first call is answered.
  ipc::Client c(ipc::kPipeName);
  ipc::Hello h;
  ASSERT_TRUE(c.CallNoParams("hello", h));
  EXPECT_EQ(h, (ipc::Hello{1, "1.0.1"}));
  // Connecting to a Unix socket needs write permission, so 0660 admits the owner and the group and
  // keeps other users out.
  EXPECT_EQ(std::filesystem::status(ipc::SocketPath(ipc::kPipeName)).permissions(), std::filesystem::perms(0660));

  // The report's sender is the service itself; the process this test started is unshare, two
  // levels above it.
  ASSERT_EQ(::kill(ready->sender, SIGTERM), 0);
  auto stopping = manager.Next();
  ASSERT_TRUE(stopping);
  EXPECT_EQ(stopping->text, "STOPPING=1");
  EXPECT_EQ(service->Wait(), 0);
  std::string log = Log();
  // Each text is sought on its own, so their order in the log is not checked.
  for (const char* line : {" OrlixService 1.0.1 starting\n", " SIGTERM: stopping\n", " stopped\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << " in " << log;
  EXPECT_FALSE(std::filesystem::exists(ipc::SocketPath(ipc::kPipeName)));
}

// Follows the recovery record through a kill, a restart and an orderly stop. Its first field is 1
// after each start and 0 after the orderly stop; its second goes from 0 to 1 with the kill, and
// the orderly stop leaves it at 1.
TEST_F(SystemdServiceTest, ACrashCountsAsAFailureAndAnOrderlyStopDoesNot) {
  NotifySocket manager(notify_path());
  ASSERT_TRUE(manager.bound());
  // Reads the file anew at each call, as the service rewrites it between the checks.
  auto record = [&] { return Text(dir_.path() / "run" / "recovery"); };
  auto first = StartUnderPidOne({{"ORLIX_PIPE_GROUP", "nogroup"}});
  auto ready = manager.Next();
  ASSERT_TRUE(ready);
  EXPECT_EQ(record(), "1 0 0\n");
  ::kill(ready->sender, SIGKILL);
  // The killed service must be gone before the next one starts on the same directories. Its exit
  // code does not matter here.
  first->Wait();

  // Restarted as after a first failure: no wait beyond the manager's.
  auto second = StartUnderPidOne({{"ORLIX_PIPE_GROUP", "nogroup"}});
  // Next gives up after 20 seconds, so a long pause before the restarted service listens would
  // fail the test.
  ready = manager.Next();
  ASSERT_TRUE(ready) << Log();
  EXPECT_TRUE(record().starts_with("1 1 ")) << record();
  ::kill(ready->sender, SIGTERM);
  EXPECT_EQ(second->Wait(), 0);
  EXPECT_TRUE(record().starts_with("0 1 ")) << record();
}

TEST_F(SystemdServiceTest, ASocketThatCannotBeMadeEndsTheServiceWithCodeOne) {
  // With that group on the machine the service could make its socket and would keep running, and
  // the Wait below would not return.
  if (::getgrnam("orlix") != nullptr) GTEST_SKIP() << "this machine has the group orlix";
  NotifySocket manager(notify_path());
  ASSERT_TRUE(manager.bound());
  auto service = StartUnderPidOne({});
  EXPECT_EQ(service->Wait(), 1);
  EXPECT_NE(Log().find(" listen: pipe group \"orlix\" not found\n"), std::string::npos) << Log();
}

// Here the service's parent is the test, not a PID 1. NOTIFY_SOCKET alone must not make it run as
// a service: it prints its usage and exits with 2.
TEST(SystemdServiceStartTest, ANotifySocketFromAnythingButPidOneIsAStartByHand) {
  auto r = spine::RunProgram(spine::ServiceExe(), {}, {{"NOTIFY_SOCKET", "/nonexistent/notify"}});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "OrlixService is started by systemd. Use: install | uninstall | debug\n");
}

}  // namespace
}  // namespace orlix::svc
